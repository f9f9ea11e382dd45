#pragma once
// The Windows path of a helper program built next to the suites: wine shows
// the host's root folder as drive Z.
#include <string>

namespace peloryx::windows::test {

inline std::string host_path_on_z(std::string unix_path) {
  for (char& c : unix_path) {
    if (c == '/') c = '\\';
  }
  return "Z:" + unix_path;
}

}  // namespace peloryx::windows::test
