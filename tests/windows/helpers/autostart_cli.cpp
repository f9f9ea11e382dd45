// Sets and queries the autostart value from the command line, so that a
// test can read the registry back from the Linux side.
//   add | remove | query
#include <cstdio>
#include <cstring>

#include "core/errors.hpp"
#include "windows/autostart_windows.hpp"

int main(int argc, char** argv) {
  using namespace peloryx::windows;
  if (argc != 2) return 2;
  try {
    if (std::strcmp(argv[1], "add") == 0) {
      set_autostart_windows(true);
      std::printf("%s\n", current_executable_path().c_str());
    } else if (std::strcmp(argv[1], "remove") == 0) {
      set_autostart_windows(false);
    } else if (std::strcmp(argv[1], "query") == 0) {
      std::printf(is_autostart_enabled_windows() ? "true\n" : "false\n");
    } else {
      return 2;
    }
  } catch (const peloryx::CommandError& e) {
    std::printf("%s\n", e.what());
    return 1;
  }
  return 0;
}
