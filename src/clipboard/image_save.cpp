/*
 * Saves clipboard or pasted image bytes as a new file in the pictures folder and records it on the
 * shelf. save_image_to_pictures checks the size and leading bytes and builds the name from
 * image_name_prefix and a local time stamp. create_free_file then claims a name exclusively, the
 * bytes are written, and only after that is the database lock taken to insert the shelf row.
 */
#include "clipboard/image_save.hpp"

#include <cerrno>
#include <chrono>
#include <ctime>

#include "clipboard/file_paths.hpp"
#include "core/errors.hpp"
#include "core/paths.hpp"
#include "util/file_io.hpp"
#include "util/local_time.hpp"
#include "util/text.hpp"
#include "util/unicode_case.hpp"

namespace peloryx::clipboard {
namespace {

bool starts_with(std::string_view bytes, std::string_view magic, size_t offset = 0) {
  // The length check comes first so substr never reads past the end; the offset lets a signature
  // sit inside the data, as WEBP does at byte 8.
  return bytes.size() >= offset + magic.size() && bytes.substr(offset, magic.size()) == magic;
}

std::string local_stamp() {
  const auto now = std::chrono::system_clock::now();
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  const std::tm tm = util::local_tm(seconds);
  char text[32];
  const size_t n = std::strftime(text, sizeof text, "%Y%m%d_%H%M%S", &tm);
  std::string stamp(text, n);
  // The milliseconds are appended as three digits, so a remainder of 7 becomes "_007" and 123
  // becomes "_123".
  const auto milli = static_cast<int>(ms % 1000);
  stamp += '_';
  stamp += static_cast<char>('0' + milli / 100);
  stamp += static_cast<char>('0' + milli / 10 % 10);
  stamp += static_cast<char>('0' + milli % 10);
  return stamp;
}

[[noreturn]] void write_failed(int error) {
  throw CommandError("Gagal menyimpan berkas ke storage: " + system_error_text(error));
}

// Creates the first free name exclusively, so two saves in the same
// millisecond on different threads can never write into one file.
std::pair<std::string, int> create_free_file(const std::string& folder, const std::string& prefix,
                                             const std::string& extension) {
  const std::string base = folder + util::kPathSeparator + prefix + "_" + local_stamp();
  // Names run base.ext, then base_1.ext to base_999.ext, 1000 tries in all; only EEXIST moves on
  // to the next name, and any other error throws at once.
  for (int n = 0; n <= 999; ++n) {
    const std::string path =
        n == 0 ? base + "." + extension : base + "_" + std::to_string(n) + "." + extension;
    const int fd = util::create_private_file(path, true);
    if (fd >= 0) return {path, fd};
    if (errno != EEXIST) write_failed(errno);
  }
  // When all 1000 names are taken, a nanosecond count and the process id make one last name.
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  const std::string path = folder + util::kPathSeparator + prefix + "_" + std::to_string(nanos) +
                           "_" + std::to_string(util::current_process_id()) + "." + extension;
  const int fd = util::create_private_file(path, false);
  if (fd < 0) write_failed(errno);
  return {path, fd};
}

}  // namespace

std::optional<std::string> detect_image_extension(std::string_view bytes) {
  if (starts_with(bytes, "\x89PNG\r\n\x1a\n")) return "png";
  if (starts_with(bytes, "\xFF\xD8\xFF")) return "jpg";
  if (bytes.size() >= 12 && starts_with(bytes, "RIFF") && starts_with(bytes, "WEBP", 8))
    return "webp";
  if (starts_with(bytes, "GIF87a") || starts_with(bytes, "GIF89a")) return "gif";
  if (starts_with(bytes, "BM")) return "bmp";
  return std::nullopt;
}

std::string image_name_prefix(const std::optional<std::string>& name) {
  if (!name) return "screenshot";
  const std::string text = util::lossy_utf8(util::trim_unicode_whitespace(*name));
  std::string prefix;
  util::for_each_code_point(text, [&](char32_t c, std::string_view bytes) {
    // Only the original bytes of the kept code points are copied, so "a-b c!" gives "a-bc".
    if (c == '-' || c == '_' || util::is_name_letter(c)) prefix.append(bytes);
  });
  return prefix.empty() ? "screenshot" : prefix;
}

ShelfItem save_image_to_pictures(const core::DbHandle& db, std::string_view bytes,
                                 const std::optional<std::string>& name) {
  // All three checks run before any file is created, so refused input leaves nothing behind;
  // 26,214,400 bytes is 25 × 1024 × 1024.
  if (bytes.empty()) throw CommandError("Data gambar kosong");
  if (bytes.size() > kMaxSavedImageBytes)
    throw CommandError("Ukuran gambar melebihi batas maksimal 25MB");
  const auto extension = detect_image_extension(bytes);
  if (!extension)
    throw CommandError("Format berkas bukan gambar yang didukung (PNG, JPG, WEBP, GIF, BMP)");

  const std::string folder = core::get_pictures_dir();
  auto [path, fd] = create_free_file(folder, image_name_prefix(name), *extension);

  size_t written = 0;
  while (written < bytes.size()) {
    const long n = util::write_some(fd, bytes.data() + written, bytes.size() - written);
    // write_some may write less than asked, so the loop resumes at the offset. An interrupted
    // write is retried, and any other failure closes the descriptor before throwing.
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      util::close_file(fd);
      write_failed(error);
    }
    written += static_cast<size_t>(n);
  }
  util::make_private(fd);
  if (util::close_file(fd) != 0 && errno != EINTR) write_failed(errno);

  auto lock = db->lock();
  return insert_shelf_item(*lock, util::lossy_utf8(path));
}

}  // namespace peloryx::clipboard
