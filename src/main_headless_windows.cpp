// The Windows program without its window: the core with every command and
// background task, driven through standard input and output, one JSON
// object a line. A window host will sit where this loop sits.
//
//   in:  {"id": 1, "command": "get_todos", "args": {}}
//   out: {"id": 1, "ok": true, "value": [...]} or {"id": 1, "ok": false, "error": "..."}
//   out: {"event": "pelora-event", "payload": {...}} for every event
//
// The end of input asks the program to leave, as exit_app does.
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/windows/app_windows.hpp"
#include "core/events.hpp"
#include "core/lifecycle.hpp"
#include "windows/folders.hpp"
#include "windows/main_loop_windows.hpp"

namespace {

using peloryx::Json;

std::mutex& output_mutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}

void write_line(const Json& line) {
  const std::string text = line.dump(-1, ' ', false, Json::error_handler_t::replace);
  std::lock_guard lock(output_mutex());
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Held while one request is being taken, so that the program does not end
// between exit_app and its own answer.
std::mutex& handling_mutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}

class LineSink : public peloryx::core::EventSink {
 public:
  void emit(std::string_view event, const Json& payload) override {
    write_line(Json{{"event", event}, {"payload", payload}});
  }
};

// The answers still to be written for the commands read so far. Commands
// that run as tasks answer from the pools, after the line that asked for
// them has been read: the end of input waits for the last of them.
class OutstandingAnswers {
 public:
  void add() {
    std::lock_guard lock(m_mutex);
    ++m_count;
  }
  void written() {
    std::lock_guard lock(m_mutex);
    if (--m_count == 0) m_none.notify_all();
  }
  void wait_for_none() {
    std::unique_lock lock(m_mutex);
    m_none.wait(lock, [this] { return m_count == 0; });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_none;
  std::size_t m_count = 0;
};

void read_commands(peloryx::windows::WindowsApp& app) {
  // Shared with the responders, which may run on the pools' threads.
  const auto outstanding = std::make_shared<OutstandingAnswers>();
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty() || line == "\r") continue;
    const Json request = Json::parse(line, nullptr, false);
    if (!request.is_object() || !request.contains("command") || !request["command"].is_string()) {
      write_line(Json{{"ok", false}, {"error", "Permintaan tidak valid"}});
      continue;
    }
    std::lock_guard handling(handling_mutex());
    const Json id = request.value("id", Json());
    const std::string name = request["command"].get<std::string>();
    Json args = request.value("args", Json::object());
    outstanding->add();
    const bool taken = app.commands->handle_invoke(
        name, std::move(args), [id, outstanding](peloryx::core::CommandResult r) {
          if (r.ok) {
            write_line(Json{{"id", id}, {"ok", true}, {"value", r.value}});
          } else {
            write_line(Json{{"id", id}, {"ok", false}, {"error", r.error}});
          }
          outstanding->written();
        });
    if (!taken) {
      write_line(
          Json{{"id", id}, {"ok", false}, {"error", peloryx::core::command_not_found(name)}});
      outstanding->written();
    }
  }
  // Every command read is answered before the program leaves.
  outstanding->wait_for_none();
  peloryx::core::exit_app(*app.state, app.services, 0);
}

}  // namespace

int main() {
  peloryx::core::set_event_sink(std::make_shared<LineSink>());
  auto app = peloryx::windows::build_windows_app();
  peloryx::windows::start_background_tasks(*app);
  write_line(Json{{"ready", true}, {"dataDir", peloryx::windows::get_data_dir_windows()}});
  std::thread(read_commands, std::ref(*app)).detach();
  const int code = peloryx::windows::run_main_loop_windows();
  { std::lock_guard wait_for_answer(handling_mutex()); }
  peloryx::windows::handle_run_exit_windows(*app);
  // Background threads never end by themselves; leave without waiting.
  peloryx::windows::leave_process(code);
}
