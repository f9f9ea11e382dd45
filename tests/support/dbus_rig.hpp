#pragma once
// Private D-Bus rigs for tests: a bus daemon of the test's own on a socket in
// a temporary folder and mock services from python3-dbusmock (with the
// process, event and waiting helpers they come with). Every wait has a
// limit; every child process is ended by its pid.
#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/process.hpp"
#include "support/recording_sink.hpp"
#include "support/temp_home.hpp"
#include "support/wait.hpp"
#include "util/dbus.hpp"
#include "util/json.hpp"

namespace peloryx::testing {

using namespace std::chrono_literals;

// A dbus-daemon of the test's own, listening on `socket_path`.
class PrivateBus {
 public:
  explicit PrivateBus(std::string socket_path);
  ~PrivateBus() { stop(); }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  const std::string& address() const { return m_address; }
  pid_t pid() const { return m_daemon.pid(); }
  void start();
  void stop();
  // Stops the daemon and starts a new one on the same socket.
  void restart();

 private:
  std::string m_socket;
  std::string m_address;
  ChildProcess m_daemon;
};

// A session bus and a "system" bus of the test's own (sockets in `dir`),
// exported through DBUS_SESSION_BUS_ADDRESS and DBUS_SYSTEM_BUS_ADDRESS.
class TestBuses {
 public:
  explicit TestBuses(const std::string& dir)
      : session(dir + "/session_bus"),
        system(dir + "/system_bus"),
        m_session_env("DBUS_SESSION_BUS_ADDRESS", session.address()),
        m_system_env("DBUS_SYSTEM_BUS_ADDRESS", system.address()) {}

  PrivateBus session;
  PrivateBus system;

 private:
  ScopedEnv m_session_env;
  ScopedEnv m_system_env;
};

// A client connection to a bus for driving mocks from a test.
class BusClient {
 public:
  explicit BusClient(const std::string& address);

  // Calls a method with arguments in GVariant text form (a tuple, "()" for
  // none); throws std::runtime_error with the bus's error text.
  util::VariantPtr call(const std::string& destination, const std::string& path,
                        const std::string& interface, const std::string& method,
                        const std::string& args_text = "()");
  // The same, answering the error text instead of throwing (empty: success).
  std::string try_call(const std::string& destination, const std::string& path,
                       const std::string& interface, const std::string& method,
                       const std::string& args_text = "()");
  bool has_name(const std::string& name);
  // Waits until `name` has an owner (or no longer has one).
  bool wait_for_name(const std::string& name, std::chrono::milliseconds limit = 60s,
                     bool present = true);
  std::vector<std::string> list_names();
  GDBusConnection* connection() const { return m_conn.get(); }

 private:
  util::Connection m_conn;
};

// Starts `python3 -m dbusmock` with a template on the bus at `address`
// (system-bus templates get it as their system bus) and waits for its name.
ChildProcess start_mock_template(const std::string& address, const std::string& template_name,
                                 const std::string& bus_name, bool system_bus,
                                 const std::string& parameters_json = "");
// Starts a plain mock object `name` `path` `interface` on the session bus at
// `address` and waits for the name.
ChildProcess start_mock_object(const std::string& address, const std::string& name,
                               const std::string& path, const std::string& interface);

}  // namespace peloryx::testing
