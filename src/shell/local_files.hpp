#pragma once
// What the asset scope needs of the system's files: one implementation per
// system (shell/local_files_posix.cpp on Linux, windows/local_files_windows.cpp).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace peloryx::shell::local_files {

// An absolute path of this system: "/..." on Linux; "C:\..." or
// "\\server\share\..." on Windows.
bool is_absolute(std::string_view path);

// A relative path written with "/" in this system's separators.
std::string native_separators(std::string_view relative);

// The final path of an existing file or folder: absolute, with links and
// ".." resolved. Nothing when it does not exist.
std::optional<std::string> real_path(const std::string& path);

// `path` equals `root` or lies below it, compared by whole components (both
// real paths).
bool is_within(const std::string& path, const std::string& root);

bool is_regular_file(const std::string& path);

// One regular file open for reading.
class File {
 public:
  // The file at `path`, opened without ever blocking (it may have been
  // swapped for a pipe since it was checked). Nothing with `status` 404
  // when it cannot be opened, 403 when it is no regular file.
  static std::optional<File> open(const std::string& path, int& status);
  File(File&& other) noexcept;
  File& operator=(File&&) = delete;
  ~File();

  uint64_t size() const { return m_size; }
  // Up to `length` bytes from `offset`; fewer when the file ends first.
  std::string read(uint64_t offset, uint64_t length) const;

 private:
  File(intptr_t handle, uint64_t size) : m_handle(handle), m_size(size) {}
  intptr_t m_handle;
  uint64_t m_size;
};

}  // namespace peloryx::shell::local_files
