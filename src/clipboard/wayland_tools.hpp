#pragma once
// The wl-clipboard programs, started by bare name from PATH with argument
// vectors and time limits.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/process_runner.hpp"

namespace peloryx::clipboard {

inline constexpr size_t kMaxClipboardImageBytes = 33'554'432;

// One `wl-paste` run with empty input; its output on exit status 0, nothing
// otherwise (also when it cannot start, times out or prints more than
// `max_bytes`). `started` says whether the program could be started at all.
std::optional<std::string> run_wl_paste(const std::vector<std::string>& args, size_t max_bytes,
                                        bool* started = nullptr);

// Runs `wl-copy` (with "--type TYPE" when given), writes `input` to it and
// waits for the exit. True on exit status 0.
bool run_wl_copy(const std::optional<std::string>& mime_type, std::string_view input);

}  // namespace peloryx::clipboard
