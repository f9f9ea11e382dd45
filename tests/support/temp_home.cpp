/*
 * Gives each test a private temporary home and puts the environment back afterwards. ScopedEnv and
 * TempHome both record a variable's old value, with nullopt meaning unset, and restore it in their
 * destructors. When two of them touch the same variable, they must end in the reverse order of
 * their creation. TempHome makes a unique folder, points HOME, XDG_DATA_HOME and XDG_RUNTIME_DIR
 * into it, and deletes the whole tree when it ends.
 */
#include "support/temp_home.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace peloryx::testing {
namespace {

std::optional<std::string> get_env(const char* name) {
  const char* v = std::getenv(name);
  // nullopt keeps an unset variable apart from one set to empty, so restoring can unset it again.
  return v ? std::optional<std::string>(v) : std::nullopt;
}

void put_env(const std::string& name, const std::optional<std::string>& value) {
  if (value)
    ::setenv(name.c_str(), value->c_str(), 1);
  else
    ::unsetenv(name.c_str());
}

}  // namespace

ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value)
    : m_name(name), m_old(get_env(name)) {
  put_env(m_name, value);
}

ScopedEnv::~ScopedEnv() {
  put_env(m_name, m_old);
}

TempHome::TempHome() {
  std::string pattern = (std::filesystem::temp_directory_path() / "peloryx-test-XXXXXX").string();
  // mkdtemp fills in the XXXXXX in place, so pattern then names the folder it created.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  m_root = pattern;
  std::filesystem::create_directories(home());
  std::filesystem::create_directories(runtime_dir());
  ::chmod(runtime_dir().c_str(), 0700);
  // Saved before any of them is overwritten, so the destructor restores the caller's values.
  for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"})
    m_saved[name] = get_env(name);
  put_env("HOME", home());
  put_env("XDG_DATA_HOME", data_home());
  put_env("XDG_RUNTIME_DIR", runtime_dir());
}

TempHome::~TempHome() {
  for (const auto& [name, value] : m_saved) put_env(name, value);
  std::error_code ec;
  // Folders a test made unreadable must not stop the clean-up.
  for (auto it = std::filesystem::recursive_directory_iterator(
           m_root, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Only real folders get their mode reset; following a symlink could change a folder outside
    // the tree.
    if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0700);
  }
  // The error-code form keeps the destructor from throwing when removal fails.
  std::filesystem::remove_all(m_root, ec);
}

void write_file(const std::string& path, const std::string& content) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  // Binary mode keeps the bytes unchanged, on both write and read.
  std::ofstream out(path, std::ios::binary);
  out << content;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace peloryx::testing
