#include "support/dbus_rig.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace peloryx::testing {
namespace {

std::vector<std::string> merged_environment(const std::map<std::string, std::string>& overrides) {
  std::vector<std::string> out;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string key = entry.substr(0, entry.find('='));
    if (!overrides.count(key)) out.push_back(entry);
  }
  for (const auto& [key, value] : overrides) out.push_back(key + "=" + value);
  return out;
}

pid_t spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env, bool quiet) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const auto environment = merged_environment(env);
  std::vector<char*> envp;
  for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (quiet) {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
  return pid;
}

// Waits for `pid` to end; answers its status or nothing after the limit.
std::optional<int> wait_pid(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return status;
    if (r < 0) return -1;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(10ms);
  }
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                           bool quiet)
    : m_pid(spawn(argv, env, quiet)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    kill();
    m_pid = std::exchange(other.m_pid, -1);
  }
  return *this;
}

bool ChildProcess::running() const {
  if (m_pid <= 0) return false;
  int status = 0;
  return ::waitpid(m_pid, &status, WNOHANG) == 0;
}

void ChildProcess::kill(int signal) {
  if (m_pid <= 0) return;
  ::kill(m_pid, signal);
  if (!wait_pid(m_pid, 5s)) {
    ::kill(m_pid, SIGKILL);
    wait_pid(m_pid, 5s);
  }
  m_pid = -1;
}

std::optional<int> ChildProcess::wait_exit(std::chrono::milliseconds limit) {
  if (m_pid <= 0) return std::nullopt;
  const auto status = wait_pid(m_pid, limit);
  if (status) m_pid = -1;
  return status;
}

int run_program(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                std::chrono::milliseconds limit) {
  const pid_t pid = spawn(argv, env, true);
  if (auto status = wait_pid(pid, limit)) return WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
  ::kill(pid, SIGKILL);
  wait_pid(pid, 5s);
  return -1;
}

PrivateBus::PrivateBus(std::string socket_path) : m_socket(std::move(socket_path)) {
  gchar* escaped = g_dbus_address_escape_value(m_socket.c_str());
  m_address = std::string("unix:path=") + escaped;
  g_free(escaped);
  start();
}

void PrivateBus::start() {
  ::unlink(m_socket.c_str());
  m_daemon = ChildProcess(
      {"dbus-daemon", "--session", "--address=" + m_address, "--nofork", "--print-address"}, {}, true);
  const bool up = eventually([&] { return static_cast<bool>(util::connect_address(m_address, 500ms)); }, 10s);
  if (!up) throw std::runtime_error("dbus-daemon did not come up at " + m_address);
}

void PrivateBus::stop() { m_daemon.kill(); }

void PrivateBus::restart() {
  stop();
  start();
}

BusClient::BusClient(const std::string& address) {
  auto connected = util::connect_address(address, 5s);
  if (!connected) throw std::runtime_error("cannot connect to " + address + ": " + connected.error);
  m_conn = std::move(*connected.value);
}

util::VariantPtr BusClient::call(const std::string& destination, const std::string& path,
                                 const std::string& interface, const std::string& method,
                                 const std::string& args_text) {
  GError* error = nullptr;
  GVariant* args = g_variant_parse(nullptr, args_text.c_str(), nullptr, nullptr, &error);
  if (!args) {
    const std::string message = error->message;
    g_error_free(error);
    throw std::runtime_error("bad arguments " + args_text + ": " + message);
  }
  auto reply = util::call(m_conn.get(), destination.c_str(), path.c_str(), interface.c_str(), method.c_str(),
                          args, nullptr, 10s);
  if (!reply) throw std::runtime_error(method + " failed: " + reply.error);
  return std::move(*reply.value);
}

std::string BusClient::try_call(const std::string& destination, const std::string& path,
                                const std::string& interface, const std::string& method,
                                const std::string& args_text) {
  try {
    call(destination, path, interface, method, args_text);
    return "";
  } catch (const std::exception& e) {
    return e.what();
  }
}

bool BusClient::has_name(const std::string& name) {
  auto reply = util::call(m_conn.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                          "NameHasOwner", g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"), 5s);
  if (!reply) return false;
  gboolean owned = FALSE;
  g_variant_get(reply.value->get(), "(b)", &owned);
  return owned;
}

bool BusClient::wait_for_name(const std::string& name, std::chrono::milliseconds limit, bool present) {
  return eventually([&] { return has_name(name) == present; }, limit);
}

std::vector<std::string> BusClient::list_names() {
  auto names = util::list_names(m_conn.get(), 5s);
  if (!names) throw std::runtime_error("ListNames failed: " + names.error);
  return *names.value;
}

ChildProcess start_mock_template(const std::string& address, const std::string& template_name,
                                 const std::string& bus_name, bool system_bus, const std::string& parameters_json) {
  std::vector<std::string> argv{"/usr/bin/python3", "-m", "dbusmock", "--template", template_name};
  if (system_bus) argv.insert(argv.begin() + 3, "--system");
  if (!parameters_json.empty()) {
    argv.push_back("-p");
    argv.push_back(parameters_json);
  }
  std::map<std::string, std::string> env{{system_bus ? "DBUS_SYSTEM_BUS_ADDRESS" : "DBUS_SESSION_BUS_ADDRESS",
                                          address}};
  ChildProcess child(argv, env);
  BusClient client(address);
  if (!client.wait_for_name(bus_name)) throw std::runtime_error("mock " + template_name + " did not appear");
  return child;
}

ChildProcess start_mock_object(const std::string& address, const std::string& name, const std::string& path,
                               const std::string& interface) {
  ChildProcess child({"/usr/bin/python3", "-m", "dbusmock", "--session", name, path, interface},
                     {{"DBUS_SESSION_BUS_ADDRESS", address}});
  BusClient client(address);
  if (!client.wait_for_name(name)) throw std::runtime_error("mock " + name + " did not appear");
  return child;
}

void RecordingSink::emit(std::string_view event, const Json& payload) {
  {
    std::lock_guard lock(m_mutex);
    m_events.push_back({std::string(event), payload});
  }
  m_cv.notify_all();
}

std::vector<RecordingSink::Event> RecordingSink::events() const {
  std::lock_guard lock(m_mutex);
  return m_events;
}

std::vector<Json> RecordingSink::pelora_events() const {
  std::lock_guard lock(m_mutex);
  std::vector<Json> out;
  for (const auto& e : m_events) {
    if (e.name == "pelora-event") out.push_back(e.payload);
  }
  return out;
}

size_t RecordingSink::size() const {
  std::lock_guard lock(m_mutex);
  return m_events.size();
}

void RecordingSink::clear() {
  std::lock_guard lock(m_mutex);
  m_events.clear();
}

bool RecordingSink::wait_until(const std::function<bool(const std::vector<Json>&)>& predicate,
                               std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::unique_lock lock(m_mutex);
  while (true) {
    std::vector<Json> pelora;
    for (const auto& e : m_events) {
      if (e.name == "pelora-event") pelora.push_back(e.payload);
    }
    if (predicate(pelora)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    m_cv.wait_until(lock, deadline);
  }
}

bool RecordingSink::wait_for_type(const std::string& type, size_t count, std::chrono::milliseconds limit) const {
  return wait_until([&](const std::vector<Json>& events) { return events_of_type(events, type).size() >= count; },
                    limit);
}

std::vector<Json> events_of_type(const std::vector<Json>& events, const std::string& type) {
  std::vector<Json> out;
  for (const auto& e : events) {
    if (e.value("type", "") == type) out.push_back(e);
  }
  return out;
}

bool eventually(const std::function<bool()>& predicate, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    if (predicate()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
}

bool wait_for_rounds(const std::function<uint64_t()>& counter, uint64_t more, std::chrono::milliseconds limit) {
  const uint64_t target = counter() + more;
  return eventually([&] { return counter() >= target; }, limit);
}

}  // namespace peloryx::testing
