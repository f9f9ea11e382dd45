// The asset scope's files on Linux: real paths by realpath(3), the user's
// folders from the environment and the XDG user-dirs file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "core/paths.hpp"
#include "shell/asset_scope.hpp"
#include "shell/local_files.hpp"

namespace peloryx::shell {
namespace {

// XDG user folders from user-dirs.dirs ("$HOME/..." or absolute values).
std::map<std::string, std::string> read_user_dirs(const std::string& home) {
  std::map<std::string, std::string> out;
  // When core::env_absolute_dir gives no value for XDG_CONFIG_HOME, the folder is home +
  // "/.config".
  std::string config = core::env_absolute_dir("XDG_CONFIG_HOME").value_or(home + "/.config");
  // A missing or unreadable file leaves the stream failed, so the loop reads nothing and the map
  // comes back empty.
  std::ifstream in(config + "/user-dirs.dirs");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string name = line.substr(0, eq);
    std::string value = line.substr(eq + 1);
    // Only double-quoted values are kept; the quotes are stripped, and nothing inside them is
    // unescaped.
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') continue;
    value = value.substr(1, value.size() - 2);
    // With home "/home/u", "$HOME/Pictures" becomes "/home/u/Pictures"; a value neither starting
    // with $HOME nor absolute is dropped.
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
  // With neither XDG_DATA_HOME nor HOME, data is empty and none of the four data variables is set.
  const std::string data =
      core::env_absolute_dir("XDG_DATA_HOME").value_or(home ? *home + "/.local/share" : "");
  if (!data.empty()) {
    v["DATA"] = data;
    v["LOCALDATA"] = data;
    // APPDATA and APPLOCALDATA name the same folder: the data folder plus the identifier.
    v["APPDATA"] = data + "/" + std::string(identifier);
    v["APPLOCALDATA"] = data + "/" + std::string(identifier);
  }
  // TEMP is set in every case, falling back to "/tmp".
  v["TEMP"] = core::env_absolute_dir("TMPDIR").value_or("/tmp");
  // The user folders are read only when HOME is known, since "$HOME" values need it.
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

namespace local_files {

bool is_absolute(std::string_view path) {
  return path.starts_with("/");
}

std::string native_separators(std::string_view relative) {
  return std::string(relative);
}

std::optional<std::string> real_path(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return std::nullopt;
  std::string out(resolved);
  std::free(resolved);
  return out;
}

bool is_within(const std::string& path, const std::string& root) {
  // A root of "/" holds every absolute path; otherwise the character after the root must be '/',
  // so "/a/bc" is not within "/a/b". The index is in range because path differs from root and
  // starts with it, so it is longer.
  if (root == "/") return path.starts_with("/");
  return path == root || (path.starts_with(root) && path[root.size()] == '/');
}

bool is_regular_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<File> File::open(const std::string& path, int& status) {
  // O_NONBLOCK: the file may have been swapped for a FIFO since the check.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    status = 404;
    return std::nullopt;
  }
  struct stat st {};
  // fstat checks the opened descriptor, not the path, so the type tested is that of the file
  // actually read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    status = 403;
    return std::nullopt;
  }
  return File(fd, static_cast<uint64_t>(st.st_size));
}

File::File(File&& other) noexcept : m_handle(other.m_handle), m_size(other.m_size) {
  // -1 marks the moved-from File, so its destructor closes nothing.
  other.m_handle = -1;
}

File::~File() {
  if (m_handle >= 0) ::close(static_cast<int>(m_handle));
}

std::string File::read(uint64_t offset, uint64_t length) const {
  std::string body(length, '\0');
  uint64_t done = 0;
  // pread uses no shared file offset, so read can stay const. A short read loops, end of file or
  // an error stops it, and the string is cut to what arrived: a 10-byte file read at 8 for 5 gives
  // 2 bytes.
  while (done < length) {
    const ssize_t n = ::pread(static_cast<int>(m_handle), body.data() + done, length - done,
                              static_cast<off_t>(offset + done));
    if (n <= 0) break;
    done += static_cast<uint64_t>(n);
  }
  body.resize(done);
  return body;
}

}  // namespace local_files
}  // namespace peloryx::shell
