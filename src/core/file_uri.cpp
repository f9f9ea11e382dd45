// File URIs from drops and clipboard lists to local paths.
#include <string>

#include "core/paths.hpp"
#include "util/text.hpp"

namespace peloryx::core {
namespace {

bool starts_with_ci(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && util::ascii_lower(s.substr(0, prefix.size())) == prefix;
}

}  // namespace

std::optional<std::string> decode_file_uri(std::string_view text) {
  std::string_view s = util::trim_unicode_whitespace(text);
  if (starts_with_ci(s, "file://")) {
    s.remove_prefix(7);
    // The authority must be empty or "localhost"; a path on another host is
    // not a local file.
    const size_t slash = s.find('/');
    const std::string_view host = s.substr(0, slash);
    if (!host.empty() && util::ascii_lower(host) != "localhost") return std::nullopt;
    if (slash == std::string_view::npos) return std::nullopt;
    s.remove_prefix(slash);
  }
  std::string decoded = util::percent_decode(s);
  if (decoded.find_first_of(std::string_view("\0\r\n", 3)) != std::string::npos)
    return std::nullopt;
  std::string path = util::lossy_utf8(decoded);
#ifdef _WIN32
  if (path.size() >= 3 && path[0] == '/' &&
      ((path[1] >= 'a' && path[1] <= 'z') || (path[1] >= 'A' && path[1] <= 'Z')) &&
      path[2] == ':') {
    path.erase(0, 1);
  }
#endif
  return path;
}

}  // namespace peloryx::core
