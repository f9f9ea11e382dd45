#include "core/paths.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "util/text.hpp"

namespace peloryx::core {

std::optional<std::string> env_utf8(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  std::string text(value);
  if (!util::is_valid_utf8(text)) return std::nullopt;
  return text;
}

std::optional<std::string> env_absolute_dir(const char* name) {
  auto value = env_utf8(name);
  if (!value || value->empty() || value->front() != '/') return std::nullopt;
  return value;
}

void ensure_private_dir(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  ::chmod(path.c_str(), 0700);
}

std::string get_data_dir() {
  std::string base;
  if (auto xdg = env_absolute_dir("XDG_DATA_HOME")) {
    base = *xdg;
  } else if (auto home = env_utf8("HOME")) {
    base = *home + "/.local/share";
  } else {
    base = "./.local/share";
  }
  std::string dir = base + "/peloryx";
  ensure_private_dir(dir);
  return dir;
}

std::string get_clipboard_images_dir() {
  std::string dir = get_data_dir() + "/clipboard_images";
  ensure_private_dir(dir);
  return dir;
}

std::string get_transfers_dir() {
  std::string dir = get_data_dir() + "/transfers";
  ensure_private_dir(dir);
  return dir;
}

std::string get_pictures_dir() {
  const std::string home = env_utf8("HOME").value_or(".");
  std::string dir = home + "/Pictures/Peloryx";
  ensure_private_dir(dir);
  return dir;
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = hex_value(s[i + 1]);
      const int lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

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
  std::string decoded = percent_decode(s);
  if (decoded.find_first_of(std::string_view("\0\r\n", 3)) != std::string::npos) return std::nullopt;
  std::string path = util::lossy_utf8(decoded);
#ifdef _WIN32
  if (path.size() >= 3 && path[0] == '/' &&
      ((path[1] >= 'a' && path[1] <= 'z') || (path[1] >= 'A' && path[1] <= 'Z')) && path[2] == ':') {
    path.erase(0, 1);
  }
#endif
  return path;
}

}  // namespace peloryx::core
