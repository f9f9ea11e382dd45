/*
 * Test rigs for D-Bus. PrivateBus runs its own dbus-daemon as a ChildProcess on a socket path and
 * counts it as up only once a client can connect. BusClient holds one connection and turns
 * GVariant text into method calls, name checks and name listings. The two mock starters launch
 * python3-dbusmock with the chosen bus address in its environment, then use a BusClient to wait
 * until the mock owns its name.
 */
#include "support/dbus_rig.hpp"

#include <unistd.h>

#include <stdexcept>

namespace peloryx::testing {

PrivateBus::PrivateBus(std::string socket_path) : m_socket(std::move(socket_path)) {
  // The socket path is escaped so that characters D-Bus treats as special in an address stay part
  // of the path.
  gchar* escaped = g_dbus_address_escape_value(m_socket.c_str());
  m_address = std::string("unix:path=") + escaped;
  g_free(escaped);
  start();
}

void PrivateBus::start() {
  ::unlink(m_socket.c_str());
  // --nofork keeps the daemon itself as the child, so ChildProcess::kill reaches it; the final
  // true is ChildProcess's quiet flag, which sends its output to /dev/null.
  m_daemon = ChildProcess(
      {"dbus-daemon", "--session", "--address=" + m_address, "--nofork", "--print-address"}, {},
      true);
  // Each try waits at most 500 ms to connect, and tries repeat for up to 60 s.
  const bool up =
      eventually([&] { return static_cast<bool>(util::connect_address(m_address, 500ms)); }, 60s);
  if (!up) throw std::runtime_error("dbus-daemon did not come up at " + m_address);
}

void PrivateBus::stop() {
  // ChildProcess::kill sends SIGTERM, then SIGKILL if the daemon has not ended after 5 s.
  m_daemon.kill();
}

void PrivateBus::restart() {
  stop();
  start();
}

BusClient::BusClient(const std::string& address) {
  // A failed connection throws, so a constructed BusClient always holds a connection.
  auto connected = util::connect_address(address, 30s);
  if (!connected) throw std::runtime_error("cannot connect to " + address + ": " + connected.error);
  m_conn = std::move(*connected.value);
}

util::VariantPtr BusClient::call(const std::string& destination, const std::string& path,
                                 const std::string& interface, const std::string& method,
                                 const std::string& args_text) {
  GError* error = nullptr;
  GVariant* args = g_variant_parse(nullptr, args_text.c_str(), nullptr, nullptr, &error);
  if (!args) {
    // The message is copied before g_error_free releases it.
    const std::string message = error->message;
    g_error_free(error);
    throw std::runtime_error("bad arguments " + args_text + ": " + message);
  }
  auto reply = util::call(m_conn.get(), destination.c_str(), path.c_str(), interface.c_str(),
                          method.c_str(), args, nullptr, 30s);
  if (!reply) throw std::runtime_error(method + " failed: " + reply.error);
  return std::move(*reply.value);
}

std::string BusClient::try_call(const std::string& destination, const std::string& path,
                                const std::string& interface, const std::string& method,
                                const std::string& args_text) {
  // Bad argument text also throws inside call(), so it comes back as error text too.
  try {
    call(destination, path, interface, method, args_text);
    return "";
  } catch (const std::exception& e) {
    return e.what();
  }
}

bool BusClient::has_name(const std::string& name) {
  // Asks the bus daemon whether any connection owns `name`; the reply must be a single boolean.
  auto reply = util::call(m_conn.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                          "org.freedesktop.DBus", "NameHasOwner",
                          g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"), 30s);
  // A failed call counts as the name having no owner.
  if (!reply) return false;
  gboolean owned = FALSE;
  g_variant_get(reply.value->get(), "(b)", &owned);
  return owned;
}

bool BusClient::wait_for_name(const std::string& name, std::chrono::milliseconds limit,
                              bool present) {
  // With present false, this waits for the owner to leave.
  return eventually([&] { return has_name(name) == present; }, limit);
}

std::vector<std::string> BusClient::list_names() {
  auto names = util::list_names(m_conn.get(), 30s);
  if (!names) throw std::runtime_error("ListNames failed: " + names.error);
  return *names.value;
}

ChildProcess start_mock_template(const std::string& address, const std::string& template_name,
                                 const std::string& bus_name, bool system_bus,
                                 const std::string& parameters_json) {
  std::vector<std::string> argv{"/usr/bin/python3", "-m", "dbusmock", "--template", template_name};
  // Inserting at position 3 puts --system right after "dbusmock", before --template.
  if (system_bus) argv.insert(argv.begin() + 3, "--system");
  if (!parameters_json.empty()) {
    argv.push_back("-p");
    argv.push_back(parameters_json);
  }
  // The variable matches the bus the mock uses, so it connects to the address under test.
  std::map<std::string, std::string> env{
      {system_bus ? "DBUS_SYSTEM_BUS_ADDRESS" : "DBUS_SESSION_BUS_ADDRESS", address}};
  ChildProcess child(argv, env);
  BusClient client(address);
  // If the name does not appear, the throw destroys `child`, and its destructor ends the mock.
  if (!client.wait_for_name(bus_name))
    throw std::runtime_error("mock " + template_name + " did not appear");
  return child;
}

ChildProcess start_mock_object(const std::string& address, const std::string& name,
                               const std::string& path, const std::string& interface) {
  ChildProcess child({"/usr/bin/python3", "-m", "dbusmock", "--session", name, path, interface},
                     {{"DBUS_SESSION_BUS_ADDRESS", address}});
  BusClient client(address);
  if (!client.wait_for_name(name)) throw std::runtime_error("mock " + name + " did not appear");
  return child;
}

}  // namespace peloryx::testing
