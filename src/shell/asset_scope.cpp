#include "shell/asset_scope.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>

#include "core/paths.hpp"
#include "shell/page_server.hpp"
#include "util/numbers.hpp"
#include "util/text.hpp"

namespace peloryx::shell {
namespace {

std::optional<std::string> real_path(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return std::nullopt;
  std::string out(resolved);
  std::free(resolved);
  return out;
}

// `path` equals `root` or lies below it, compared by whole components.
bool is_within(const std::string& path, const std::string& root) {
  if (root == "/") return path.starts_with("/");
  return path == root || (path.starts_with(root) && path[root.size()] == '/');
}

// XDG user folders from user-dirs.dirs ("$HOME/..." or absolute values).
std::map<std::string, std::string> read_user_dirs(const std::string& home) {
  std::map<std::string, std::string> out;
  std::string config = core::env_absolute_dir("XDG_CONFIG_HOME").value_or(home + "/.config");
  std::ifstream in(config + "/user-dirs.dirs");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string name = line.substr(0, eq);
    std::string value = line.substr(eq + 1);
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') continue;
    value = value.substr(1, value.size() - 2);
    if (value.starts_with("$HOME")) {
      value = home + value.substr(5);
    } else if (!value.starts_with("/")) {
      continue;
    }
    while (value.size() > 1 && value.back() == '/') value.pop_back();
    out[name] = value;
  }
  return out;
}

}  // namespace

ScopeVariables scope_variables_from_environment(std::string_view identifier) {
  ScopeVariables v;
  const auto home = core::env_absolute_dir("HOME");
  if (home) v["HOME"] = *home;
  const std::string data =
      core::env_absolute_dir("XDG_DATA_HOME").value_or(home ? *home + "/.local/share" : "");
  if (!data.empty()) {
    v["DATA"] = data;
    v["LOCALDATA"] = data;
    v["APPDATA"] = data + "/" + std::string(identifier);
    v["APPLOCALDATA"] = data + "/" + std::string(identifier);
  }
  v["TEMP"] = core::env_absolute_dir("TMPDIR").value_or("/tmp");
  if (home) {
    const auto dirs = read_user_dirs(*home);
    const std::pair<const char*, const char*> names[] = {
        {"PICTURE", "XDG_PICTURES_DIR"},   {"DESKTOP", "XDG_DESKTOP_DIR"},
        {"DOCUMENT", "XDG_DOCUMENTS_DIR"}, {"DOWNLOAD", "XDG_DOWNLOAD_DIR"},
        {"VIDEO", "XDG_VIDEOS_DIR"},       {"AUDIO", "XDG_MUSIC_DIR"}};
    for (const auto& [var, key] : names) {
      if (auto it = dirs.find(key); it != dirs.end()) v[var] = it->second;
    }
    // Like the XDG rules: only the desktop has a default of its own.
    if (!v.count("DESKTOP")) v["DESKTOP"] = *home + "/Desktop";
  }
  return v;
}

AssetScope::AssetScope(const std::vector<std::string>& patterns, const ScopeVariables& variables) {
  for (const auto& pattern : patterns) {
    if (!pattern.starts_with("$") || !pattern.ends_with("/**")) continue;
    const std::string body = pattern.substr(1, pattern.size() - 4);
    const size_t slash = body.find('/');
    const std::string name = body.substr(0, slash);
    const auto it = variables.find(name);
    if (it == variables.end() || !it->second.starts_with("/")) continue;  // dropped, never widened
    std::string root = it->second;
    if (slash != std::string::npos) root += body.substr(slash);
    m_roots.push_back(root);
  }
}

std::optional<std::string> AssetScope::resolve(const std::string& path) const {
  if (!path.starts_with("/") || path.find('\0') != std::string::npos) return std::nullopt;
  const auto real = real_path(path);
  if (!real) return std::nullopt;
  struct stat st {};
  if (::stat(real->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  for (const auto& root : m_roots) {
    // A folder that does not resolve (missing, dangling link) admits nothing.
    const auto real_root = real_path(root);
    if (real_root && is_within(*real, *real_root)) return real;
  }
  return std::nullopt;
}

RangeResult parse_byte_range(std::string_view header, uint64_t total, ByteRange& out) {
  if (!header.starts_with("bytes=")) return RangeResult::Whole;
  std::string_view spec = header.substr(6);
  if (spec.find(',') != std::string_view::npos) return RangeResult::Whole;  // one range only
  const size_t dash = spec.find('-');
  if (dash == std::string_view::npos) return RangeResult::Whole;
  const std::string_view a = spec.substr(0, dash), b = spec.substr(dash + 1);
  auto number = [](std::string_view s) -> std::optional<uint64_t> {
    if (s.empty() || s.size() > 19) return std::nullopt;
    uint64_t v = 0;
    for (char c : s) {
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    return v;
  };
  if (a.empty()) {  // suffix: the last n bytes
    const auto n = number(b);
    if (!n) return RangeResult::Whole;
    if (*n == 0 || total == 0) return RangeResult::Unsatisfiable;
    out = {total - std::min(*n, total), total - 1};
    return RangeResult::Partial;
  }
  const auto first = number(a);
  if (!first) return RangeResult::Whole;
  std::optional<uint64_t> last = b.empty() ? std::optional<uint64_t>(UINT64_MAX) : number(b);
  if (!last || *last < *first) return RangeResult::Whole;
  if (*first >= total) return RangeResult::Unsatisfiable;
  out = {*first, std::min(*last, total - 1)};
  return RangeResult::Partial;
}

LocalFileResponse serve_local_file(const AssetScope& scope, std::string_view uri_path,
                                   std::optional<std::string_view> range) {
  LocalFileResponse response;
  if (uri_path.starts_with("/")) uri_path.remove_prefix(1);
  const std::string path = util::percent_decode(uri_path);
  const auto real = scope.resolve(path);
  if (!real) {
    response.status = 403;
    return response;
  }
  // O_NONBLOCK: the file may have been swapped for a FIFO since the check.
  const int fd = ::open(real->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    response.status = 404;
    return response;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    response.status = 403;
    return response;
  }
  const auto total = static_cast<uint64_t>(st.st_size);
  response.total_size = total;
  ByteRange r{0, total ? total - 1 : 0};
  const RangeResult kind = range ? parse_byte_range(*range, total, r) : RangeResult::Whole;
  if (kind == RangeResult::Unsatisfiable) {
    ::close(fd);
    response.status = 416;
    response.content_range = "bytes */" + std::to_string(total);
    return response;
  }
  const uint64_t length = total == 0 ? 0 : r.last - r.first + 1;
  response.body.resize(length);
  uint64_t done = 0;
  while (done < length) {
    const ssize_t n =
        ::pread(fd, response.body.data() + done, length - done, static_cast<off_t>(r.first + done));
    if (n <= 0) break;
    done += static_cast<uint64_t>(n);
  }
  ::close(fd);
  response.body.resize(done);
  // Sniff only from the file's start; a later range carries no magic bytes.
  response.media_type =
      media_type_for(*real, r.first == 0 ? std::string_view(response.body).substr(0, 16) : "");
  if (kind == RangeResult::Partial) {
    response.status = 206;
    response.content_range = "bytes " + std::to_string(r.first) + "-" +
                             std::to_string(r.first + done - (done ? 1 : 0)) + "/" +
                             std::to_string(total);
  } else {
    response.status = 200;
  }
  return response;
}

}  // namespace peloryx::shell
