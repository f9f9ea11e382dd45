#pragma once
// A fresh private home for one test: HOME, XDG_DATA_HOME and XDG_RUNTIME_DIR
// point into a new temporary folder (mode 0700) that is removed afterwards.
#include <map>
#include <optional>
#include <string>

namespace peloryx::testing {

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string m_name;
  std::optional<std::string> m_old;
};

class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::string& root() const { return m_root; }
  std::string home() const { return m_root + "/home"; }
  std::string data_home() const { return m_root + "/home/.local/share"; }
  std::string runtime_dir() const { return m_root + "/run"; }
  // The data folder the program uses under this home.
  std::string data_dir() const { return data_home() + "/peloryx"; }

 private:
  std::string m_root;
  std::map<std::string, std::optional<std::string>> m_saved;
};

// Writes `content` to `path`, creating parent folders.
void write_file(const std::string& path, const std::string& content);
std::string read_file(const std::string& path);

}  // namespace peloryx::testing
