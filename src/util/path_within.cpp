/*
 * Decides folder containment by splitting both texts into separator-delimited components and
 * checking that the folder's components begin the path's. Comparing components rather than raw
 * prefixes keeps "/home/u" from containing "/home/user".
 */
#include "util/path_within.hpp"

#include <vector>

namespace peloryx::util {
namespace {

bool is_separator(char c) {
#ifdef _WIN32
  return c == '/' || c == '\\';
#else
  return c == '/';
#endif
}

// Starts at a root: "/" on Linux; on Windows a drive's root ("C:\") or a
// leading separator ("\\server\share", "\folder").
bool is_rooted(std::string_view path) {
#ifdef _WIN32
  const bool drive = path.size() >= 3 &&
                     ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z')) &&
                     path[1] == ':' && is_separator(path[2]);
  if (drive) return true;
#endif
  return !path.empty() && is_separator(path.front());
}

// Runs of separators and trailing separators produce no empty components: "/a//b/" gives "a", "b".
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && is_separator(path[i])) ++i;
    const size_t start = i;
    while (i < path.size() && !is_separator(path[i])) ++i;
    if (i > start) out.push_back(path.substr(start, i - start));
  }
  return out;
}

}  // namespace

bool path_is_within(std::string_view folder, std::string_view path) {
  // A rooted and an unrooted text are never related, even when their components match.
  if (folder.empty() || path.empty() || is_rooted(folder) != is_rooted(path)) return false;
  const auto outer = components(folder);
  const auto inner = components(path);
  if (outer.size() > inner.size()) return false;
  for (size_t i = 0; i < outer.size(); ++i) {
    // Components are compared byte for byte. For example, folder "/srv/data" and path
    // "/srv/data/x" match on "srv" and "data", so the result is true.
    if (outer[i] != inner[i]) return false;
  }
  return true;
}

}  // namespace peloryx::util
