#pragma once
// Private D-Bus rigs for tests: a bus daemon of the test's own on a socket in
// a temporary folder, mock services from python3-dbusmock, real players,
// and a recording event sink. Every wait has a limit; every child process is
// ended by its pid.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/events.hpp"
#include "support/temp_home.hpp"
#include "util/dbus.hpp"
#include "util/json.hpp"

namespace peloryx::testing {

using namespace std::chrono_literals;

// A child process with its own environment additions; ended (SIGTERM, then
// SIGKILL after a limit) when dropped.
class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {},
               bool quiet = true);
  ~ChildProcess() { kill(); }
  ChildProcess(ChildProcess&& other) noexcept : m_pid(std::exchange(other.m_pid, -1)) {}
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return m_pid; }
  bool running() const;
  // Sends `signal` and waits (with a limit) for the process to end.
  void kill(int signal = 15);
  // Waits (with a limit) for the process to end by itself and answers its
  // wait status; nothing while it still runs.
  std::optional<int> wait_exit(std::chrono::milliseconds limit);

 private:
  pid_t m_pid = -1;
};

// Runs a program to its end (with a limit) and answers its exit status
// (-1 when it did not end in time and was killed).
int run_program(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {},
                std::chrono::milliseconds limit = 10s);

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
  util::VariantPtr call(const std::string& destination, const std::string& path, const std::string& interface,
                        const std::string& method, const std::string& args_text = "()");
  // The same, answering the error text instead of throwing (empty: success).
  std::string try_call(const std::string& destination, const std::string& path, const std::string& interface,
                       const std::string& method, const std::string& args_text = "()");
  bool has_name(const std::string& name);
  // Waits until `name` has an owner (or no longer has one).
  bool wait_for_name(const std::string& name, std::chrono::milliseconds limit = 10s, bool present = true);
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
ChildProcess start_mock_object(const std::string& address, const std::string& name, const std::string& path,
                               const std::string& interface);

// Collects every event sent through the core's event sink while it lives.
class RecordingSink : public core::EventSink {
 public:
  struct Event {
    std::string name;
    Json payload;
  };

  void emit(std::string_view event, const Json& payload) override;

  std::vector<Event> events() const;
  // "pelora-event" payloads only.
  std::vector<Json> pelora_events() const;
  size_t size() const;
  void clear();
  // Waits until `predicate` holds for the recorded pelora-events.
  bool wait_until(const std::function<bool(const std::vector<Json>&)>& predicate,
                  std::chrono::milliseconds limit = 10s) const;
  // Waits until at least `count` pelora-events of `type` were recorded.
  bool wait_for_type(const std::string& type, size_t count = 1, std::chrono::milliseconds limit = 10s) const;

 private:
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_cv;
  std::vector<Event> m_events;
};

// Installs a RecordingSink for the life of the object.
class ScopedRecordingSink {
 public:
  ScopedRecordingSink() : m_sink(std::make_shared<RecordingSink>()) { core::set_event_sink(m_sink); }
  ~ScopedRecordingSink() { core::set_event_sink(nullptr); }
  RecordingSink& operator*() const { return *m_sink; }
  RecordingSink* operator->() const { return m_sink.get(); }

 private:
  std::shared_ptr<RecordingSink> m_sink;
};

// Pelora-events of one type, in order.
std::vector<Json> events_of_type(const std::vector<Json>& events, const std::string& type);

// Waits until `predicate` holds, checking every 20 ms, up to `limit`.
bool eventually(const std::function<bool()>& predicate, std::chrono::milliseconds limit = 10s);

// Waits until `counter` (a component's count of finished rounds) has grown
// by `more` from what it answers now: rounds that began after the call have
// ended, with every chance to act.
bool wait_for_rounds(const std::function<uint64_t()>& counter, uint64_t more, std::chrono::milliseconds limit = 10s);

}  // namespace peloryx::testing
