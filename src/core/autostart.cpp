/*
 * Manages a login-autostart desktop entry under HOME/.config/autostart. set_autostart either
 * deletes the entry, or builds its text with autostart_entry_text and installs it by writing a
 * uniquely named temporary file and renaming it over the entry. The Exec path is the first that
 * exists of /usr/bin/peloryx, HOME/.local/bin/peloryx and the running executable, with the bare
 * name as a last resort. is_autostart_enabled only checks that the entry path resolves.
 * set_autostart reports failures as CommandError carrying the OS message and number.
 */
#include "core/autostart.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "core/errors.hpp"
#include "core/paths.hpp"
#include "util/text.hpp"

namespace peloryx::core {
namespace {

std::string home_or_throw() {
  const char* raw = std::getenv("HOME");
  if (!raw) throw CommandError("environment variable not found");
  std::string home(raw);
  // Every byte outside printable ASCII, and also '"' and '\\', is shown as a \xNN escape, so a
  // HOME holding byte 0xFF appears as \xff in the message.
  if (!util::is_valid_utf8(home)) {
    std::string shown;
    for (unsigned char c : home) {
      if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
        shown += static_cast<char>(c);
      } else {
        static const char* hex = "0123456789abcdef";
        shown += "\\x";
        shown += hex[c >> 4];
        shown += hex[c & 15];
      }
    }
    throw CommandError("environment variable was not valid unicode: \"" + shown + "\"");
  }
  return home;
}

bool exists_following_links(const std::string& path) {
  // stat follows symlinks, so a dangling link counts as absent.
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::string running_executable() {
  std::error_code ec;
  // Gives an empty string when /proc/self/exe cannot be read, and choose_exec_path then falls back
  // to the bare name.
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return util::lossy_utf8(p.string());
}

std::string choose_exec_path(const std::string& home) {
  if (exists_following_links("/usr/bin/peloryx")) return "/usr/bin/peloryx";
  const std::string local = home + "/.local/bin/peloryx";
  if (exists_following_links(local)) return local;
  std::string self = running_executable();
  return self.empty() ? "peloryx" : self;
}

std::string error_text(int err) {
  return std::system_category().message(err) + " (os error " + std::to_string(err) + ")";
}

}  // namespace

std::string autostart_entry_path() {
  // Unlike set_autostart this does not throw; when env_utf8 gives nothing, the path is relative to
  // the working directory.
  auto home = env_utf8("HOME");
  const std::string base = home ? *home + "/" : std::string();
  return base + ".config/autostart/peloryx.desktop";
}

// Works in two passes. The path /a b$c% becomes /a b\$c% after the first pass, then "/a b\\$c%%"
// after the second, which doubles the backslash and the percent sign.
std::string quote_exec_path(const std::string& path) {
  std::string quoted;
  for (char c : path) {
    // Inside double quotes the desktop-entry rules reserve these four.
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  std::string value = "\"";
  for (char c : quoted) {
    // Then the key-file string escapes, and '%' doubled (field codes).
    if (c == '\\')
      value += "\\\\";
    else if (c == '%')
      value += "%%";
    else if (c == '\n')
      value += "\\n";
    else if (c == '\t')
      value += "\\t";
    else if (c == '\r')
      value += "\\r";
    else
      value += c;
  }
  value += '"';
  return value;
}

std::string autostart_entry_text(const std::string& exec_path) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Peloryx\n"
         "Comment=Peloryx notch widget for the Peloryx Desktop for Linux\n"
         "Exec=" +
         quote_exec_path(exec_path) +
         "\n"
         "Icon=peloryx\n"
         "Terminal=false\n"
         "StartupNotify=false\n"
         "X-GNOME-Autostart-enabled=true\n"
         "X-GNOME-Autostart-Delay=3\n";
}

bool is_autostart_enabled() {
  return exists_following_links(autostart_entry_path());
}

bool set_autostart(bool enabled) {
  const std::string home = home_or_throw();
  const std::string dir = (home.empty() ? std::string() : home + "/") + ".config/autostart";
  const std::string file = dir + "/peloryx.desktop";
  if (!enabled) {
    // ENOENT means the entry is already gone, which counts as success.
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
      throw CommandError("Gagal menghapus entri autostart: " + error_text(errno));
    }
    return false;
  }
  std::error_code ec;
  // An error here is ignored; a missing directory shows up as the open failure below.
  std::filesystem::create_directories(dir, ec);
  const std::string text = autostart_entry_text(choose_exec_path(home));
  // Write a temporary file and rename it over the entry, so a failed write
  // never leaves half an entry behind.
  // Each write has a name of its own, so two toggles in flight never share
  // one temporary file.
  static std::atomic<uint64_t> serial{0};
  const std::string tmp =
      file + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(++serial);
  // O_EXCL makes the open fail rather than reuse a file left by another write.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) throw CommandError("Gagal menulis entri autostart: " + error_text(errno));
  size_t written = 0;
  // write may store fewer bytes than asked, so the loop resumes at the offset; EINTR retries the
  // same write.
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      throw CommandError("Gagal menulis entri autostart: " + error_text(err));
    }
    written += static_cast<size_t>(n);
  }
  // rename replaces the entry in one step within the same directory; on any failure the temporary
  // file is removed.
  if (::close(fd) != 0 || ::rename(tmp.c_str(), file.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    throw CommandError("Gagal menulis entri autostart: " + error_text(err));
  }
  return true;
}

}  // namespace peloryx::core
