/*
 * Maps the page's local-file requests onto files inside configured folder roots and serves them
 * whole or as one byte range. The constructor turns "$NAME/..." patterns into absolute roots.
 * resolve canonicalises a requested path and admits it only when it is a regular file inside a
 * root that also resolves. serve_local_file chains percent-decoding, resolving, opening, range
 * parsing, reading and media-type sniffing into a LocalFileResponse with status 403, 404-style
 * open failures, 416, 206 or 200.
 */
#include "shell/asset_scope.hpp"

#include "shell/local_files.hpp"
#include "shell/page_server.hpp"
#include "util/text.hpp"

namespace peloryx::shell {

AssetScope::AssetScope(const std::vector<std::string>& patterns, const ScopeVariables& variables) {
  for (const auto& pattern : patterns) {
    if (!pattern.starts_with("$") || !pattern.ends_with("/**")) continue;
    const std::string body = pattern.substr(1, pattern.size() - 4);
    const size_t slash = body.find('/');
    const std::string name = body.substr(0, slash);
    const auto it = variables.find(name);
    // A folder that is unknown or not absolute drops the pattern, never widens it.
    if (it == variables.end() || !local_files::is_absolute(it->second)) continue;
    std::string root = it->second;
    if (slash != std::string::npos) root += local_files::native_separators(body.substr(slash));
    m_roots.push_back(root);
  }
}

std::optional<std::string> AssetScope::resolve(const std::string& path) const {
  // A relative path or one holding a NUL is refused outright. The real path follows links, so a
  // link is judged by where it leads.
  if (!local_files::is_absolute(path) || path.find('\0') != std::string::npos) return std::nullopt;
  const auto real = local_files::real_path(path);
  if (!real || !local_files::is_regular_file(*real)) return std::nullopt;
  for (const auto& root : m_roots) {
    // A folder that does not resolve (missing, dangling link) admits nothing.
    const auto real_root = local_files::real_path(root);
    if (real_root && local_files::is_within(*real, *real_root)) return real;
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
    // At most 19 digits keeps v below 2^64, so the sum cannot overflow.
    if (s.empty() || s.size() > 19) return std::nullopt;
    uint64_t v = 0;
    for (char c : s) {
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    return v;
  };
  // For total 1000, "bytes=-500" gives 500-999, and "bytes=-5000" gives the whole 0-999.
  if (a.empty()) {  // suffix: the last n bytes
    const auto n = number(b);
    if (!n) return RangeResult::Whole;
    if (*n == 0 || total == 0) return RangeResult::Unsatisfiable;
    out = {total - std::min(*n, total), total - 1};
    return RangeResult::Partial;
  }
  const auto first = number(a);
  if (!first) return RangeResult::Whole;
  // An open end reads as UINT64_MAX and is then clipped: "bytes=200-" with total 1000 gives
  // 200-999, while "bytes=1000-" is unsatisfiable.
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
  // The path is decoded before it is resolved, so encoded separators are judged in their decoded
  // form.
  const std::string path = util::percent_decode(uri_path);
  const auto real = scope.resolve(path);
  if (!real) {
    response.status = 403;
    return response;
  }
  int status = 404;
  auto file = local_files::File::open(*real, status);
  if (!file) {
    response.status = status;
    return response;
  }
  const uint64_t total = file->size();
  response.total_size = total;
  // The default covers the whole file; an empty file gets {0,0}, but its length below is 0.
  ByteRange r{0, total ? total - 1 : 0};
  const RangeResult kind = range ? parse_byte_range(*range, total, r) : RangeResult::Whole;
  if (kind == RangeResult::Unsatisfiable) {
    response.status = 416;
    response.content_range = "bytes */" + std::to_string(total);
    return response;
  }
  const uint64_t length = total == 0 ? 0 : r.last - r.first + 1;
  response.body = file->read(r.first, length);
  const uint64_t done = response.body.size();
  // Sniff only from the file's start; a later range carries no magic bytes.
  response.media_type =
      media_type_for(*real, r.first == 0 ? std::string_view(response.body).substr(0, 16) : "");
  if (kind == RangeResult::Partial) {
    response.status = 206;
    // The end comes from the bytes actually read: first 200 with 800 bytes read gives "bytes
    // 200-999/1000".
    response.content_range = "bytes " + std::to_string(r.first) + "-" +
                             std::to_string(r.first + done - (done ? 1 : 0)) + "/" +
                             std::to_string(total);
  } else {
    response.status = 200;
  }
  return response;
}

}  // namespace peloryx::shell
