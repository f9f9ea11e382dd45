#pragma once
// A fatal error inside a library ends the whole program: WebKit does so when
// a web process dies before it has told the program who it is, which no
// setting of WebKit avoids. The program then starts itself again in place
// (same process id, so the single-instance guard, the autostart entry and
// whoever watches the process see one program), after a pause that grows
// with each quick restart in a row, and after a few of them gives up as a
// fatal stop.
#include <cstdint>
#include <optional>
#include <string_view>

namespace peloryx::core {

// The exit status of every fatal stop.
inline constexpr int kFatalExitStatus = 101;

struct RestartPlan {
  int attempt = 0;  // 1 for the first restart in a row
  uint32_t delay_ms = 0;
};

class RestartPolicy {
 public:
  static constexpr int kMaxRestarts = 4;
  static constexpr uint32_t kFirstDelayMs = 1000;
  // A run that lasted this long was not a crash loop: the count starts afresh.
  static constexpr int64_t kStableUs = 60'000'000;

  // After a fatal error: `restarts` is how many restarts in a row came before
  // this run, `ran_us` how long this run lasted. The next restart, or nothing
  // when the restarts are used up.
  static std::optional<RestartPlan> next(int restarts, int64_t ran_us);
};

// What a restarted program receives from the run before it ("attempt:delay",
// in the environment); nothing when the text is not that.
std::optional<RestartPlan> parse_restart_note(std::string_view text);

// The single-instance socket is handed on to the next run at a restart
// rather than closed: during the pause a second start still finds the
// running instance, instead of taking the guard and leaving the restarted
// run to exit as a duplicate. -1 hands nothing on.
void hand_on_at_restart(int instance_fd);

// In a restarted run, the instance socket the run before it handed on
// (close-on-exec again); -1 otherwise. Ownership passes to the caller.
int take_handed_on_socket();

// Call first in main, before any thread exists. When this start is a
// restart, waits out its pause (a stop signal during it ends the program with
// status 0); then turns every later fatal GLib error into a restart of
// `argv` or, once the restarts are used up, a fatal stop.
void restart_on_fatal_errors(char** argv);

}  // namespace peloryx::core
