// The shelf file commands' shared parts: the preview data URL and the drag
// preview's file.
#include "clipboard/file_commands.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "clipboard/base64.hpp"
#include "clipboard/file_paths.hpp"
#include "contract/command_args.hpp"
#include "core/errors.hpp"
#include "util/text.hpp"

namespace peloryx::clipboard {
namespace {

constexpr const char* kTooLarge = "Ukuran berkas terlalu besar untuk thumbnail preview (maks. 8MB)";

#ifdef _WIN32
// Windows paths split at either slash, so C:\a.b\c has the final name c and no extension.
constexpr std::string_view kSeparators = "/\\";
#else
constexpr std::string_view kSeparators = "/";
#endif

std::string thumbnail_mime(std::string_view ext) {
  if (ext == "png") return "image/png";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "gif") return "image/gif";
  if (ext == "bmp") return "image/bmp";
  if (ext == "ico") return "image/x-icon";
  // Reached only by webp, because file_thumbnail checks the raster list before it asks for a type.
  return "image/webp";
}

// Reads an open file to its end; nothing once it holds more than `limit`
// bytes (a file that grew after it was examined is still held to it).
// Throws CommandError with the system's text.
std::optional<std::string> read_to_end(const FileDescriptor& fd, uint64_t limit) {
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const auto n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      // A read interrupted by a signal is retried, not reported.
      if (errno == EINTR) continue;
      throw CommandError(system_error_text(errno));
    }
    if (n == 0) return bytes;
    bytes.append(buffer, static_cast<size_t>(n));
    // Checked after each chunk, so at most one 64 KiB buffer beyond the limit is held before
    // giving up.
    if (bytes.size() > limit) return std::nullopt;
  }
}

}  // namespace

std::string path_extension(std::string_view path) {
  const size_t slash = path.find_last_of(kSeparators);
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  // dot == 0 makes a name like .bashrc extensionless, while report.tar.GZ gives gz.
  if (dot == std::string_view::npos || dot == 0) return {};
  const std::string_view ext = name.substr(dot + 1);
  if (!util::is_valid_utf8(ext)) return {};
  return util::ascii_lower(ext);
}

bool is_raster_extension(std::string_view ext) {
  // Exact match only, so callers pass the lower-cased result of path_extension.
  return std::ranges::find(kRasterExtensions, ext) != std::end(kRasterExtensions);
}

std::string file_thumbnail(const CheckedPath& checked) {
  const std::string ext = path_extension(checked.path);
  if (!is_raster_extension(ext)) throw CommandError("Bukan berkas gambar raster yang didukung");
  struct stat st {};
  FileDescriptor fd = open_checked_file(checked, &st);
  // The size from the open descriptor rejects large files without reading them. read_to_end
  // enforces the same limit again on a file that grew.
  if (static_cast<uint64_t>(st.st_size) > kMaxThumbnailBytes) throw CommandError(kTooLarge);
  auto bytes = read_to_end(fd, kMaxThumbnailBytes);
  if (!bytes) throw CommandError(kTooLarge);
  // The bytes are held once raw and once encoded; an 8 MiB file yields about 10.7 MiB of base64
  // text.
  return "data:" + thumbnail_mime(ext) + ";base64," + base64_encode(*bytes);
}

std::optional<std::string> drag_preview_file(const CheckedPath& checked,
                                             std::span<const std::string_view> extensions) {
  // Directories and other entries that are not regular files get no preview.
  if (!checked.regular_file) return std::nullopt;
  if (std::ranges::find(extensions, path_extension(checked.path)) == extensions.end())
    return std::nullopt;
  try {
    struct stat st {};
    FileDescriptor fd = open_checked_file(checked, &st);
    if (static_cast<uint64_t>(st.st_size) > kMaxDragPreviewBytes) return std::nullopt;
    return read_to_end(fd, kMaxDragPreviewBytes);
  } catch (const CommandError&) {
    return std::nullopt;  // gone or swapped since it was checked: no preview
  }
}

void bind_thumbnail_command(core::CommandTable& table) {
  table.bind("get_file_thumbnail", [](const core::CommandCall& call) -> Json {
    return file_thumbnail(check_shelf_access(
        call.app().db, call.args.get(core::arg::get_file_thumbnail::kPath), true));
  });
}

}  // namespace peloryx::clipboard
