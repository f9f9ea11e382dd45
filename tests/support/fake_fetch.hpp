#pragma once
// Stand-ins for peloryx-fetch that misbehave as a broken or stuck child
// would. Each ends by itself after 20 s, so a client without a time limit
// of its own fails its test slowly instead of hanging the suite.
#include <string>

namespace peloryx::testing {

struct FakeFetch {
  const char* name;
  const char* script;  // a POSIX shell body
};

// Stops itself (SIGSTOP) before it does anything.
inline constexpr FakeFetch kStoppedFetch{
    "stops", "(sleep 20; kill -CONT $$) >/dev/null 2>&1 &\nkill -STOP $$\nexit 1\n"};
// Never sends its request: sleeps without a word.
inline constexpr FakeFetch kStalledFetch{"stalls", "exec sleep 20\n"};
// Sends the status line and part of a body, then falls silent.
inline constexpr FakeFetch kSilentFetch{"falls silent",
                                        "printf '200\\n{\"city\":\"Ja'\nexec sleep 20\n"};

// Writes `fake` as an executable script under `dir`; answers its path.
std::string write_fake_fetch(const std::string& dir, const FakeFetch& fake);

}  // namespace peloryx::testing
