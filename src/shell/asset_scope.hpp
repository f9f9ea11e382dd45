#pragma once
// Which local files the page may load through the asset scheme (or its
// http host form on Windows): patterns "$VAR/sub/**" over the user's
// folders, checked on real paths (after `..` and links are resolved),
// component by component, regular files only.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace peloryx::shell {

// Folder variables ("HOME", "PICTURE", ...) to absolute paths. A variable
// that is absent cannot be resolved; patterns using it are dropped.
using ScopeVariables = std::map<std::string, std::string>;

// The current user's folders as the system tells them now: on Linux from
// the environment and the XDG user-dirs file, on Windows from the known
// folders (the program's data and pictures folders lie below them).
ScopeVariables scope_variables_from_environment(std::string_view identifier);

class AssetScope {
 public:
  AssetScope(const std::vector<std::string>& patterns, const ScopeVariables& variables);

  // The real path of `path` when it names a regular file inside one of the
  // patterns; nothing otherwise.
  std::optional<std::string> resolve(const std::string& path) const;

  // The folders the patterns stand for (before their real paths are taken).
  const std::vector<std::string>& roots() const { return m_roots; }

 private:
  std::vector<std::string> m_roots;
};

struct LocalFileResponse {
  int status = 404;  // 200, 206, 403, 404, 416
  std::string body;
  std::string media_type;
  uint64_t total_size = 0;
  std::optional<std::string> content_range;
};

// Serves one request of the asset scheme: `uri_path` is the request path
// ("/" + the percent-encoded absolute path), `range` the Range header.
// 403 outside the scope, 404 when it cannot be opened.
LocalFileResponse serve_local_file(const AssetScope& scope, std::string_view uri_path,
                                   std::optional<std::string_view> range);

// A "bytes=" range against a file of `total` bytes: [first, last], or
// nothing when unsatisfiable. Absent or malformed headers mean the whole file.
struct ByteRange {
  uint64_t first, last;
};
enum class RangeResult { Whole, Partial, Unsatisfiable };
RangeResult parse_byte_range(std::string_view header, uint64_t total, ByteRange& out);

}  // namespace peloryx::shell
