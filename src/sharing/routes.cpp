/*
 * Serves the phone's upload, clipboard text, shelf listing and download requests, each ending in
 * one answer. An upload is streamed into a newly created file in the transfers folder, never over
 * an existing one. The file is removed again if reading or writing fails or the size limit is
 * passed, and a stored file is then recorded on the shelf. Database and notification failures
 * after the main action are reported or ignored without changing the phone's answer. Downloads go
 * through the shelf file guard and answer 404 for anything that is not a regular file it opened.
 */
#include "sharing/routes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "clipboard/file_paths.hpp"
#include "clipboard/history_store.hpp"
#include "clipboard/shelf_access.hpp"
#include "clipboard/shelf_store.hpp"
#include "contract/event_names.hpp"
#include "core/database.hpp"
#include "core/errors.hpp"
#include "core/events.hpp"
#include "core/paths.hpp"
#include "sharing/clipboard_writer.hpp"
#include "sharing/download_lookup.hpp"
#include "sharing/file_names.hpp"
#include "util/file_io.hpp"
#include "util/report.hpp"
#include "util/text.hpp"

namespace peloryx::sharing {
namespace {

// Messages sent to the phone in the JSON error field.
constexpr const char* kTooLarge = "Ukuran berkas melebihi batas maksimal 500 MB.";
constexpr const char* kCreateFailed = "Gagal membuat berkas tujuan: ";
constexpr const char* kWriteFailed = "Gagal menulis berkas ke penyimpanan: ";
constexpr const char* kEmptyText = "Teks tidak boleh kosong";
constexpr const char* kFileMissing = "Berkas tidak ditemukan pada disk desktop";
constexpr std::size_t kClipboardBodyLimit = 1024 * 1024;
// Uploads move from the socket to the file this much at a time.
constexpr std::size_t kUploadChunk = 256 * 1024;

Json error_body(const std::string& message) {
  Json body = Json::object();
  body["error"] = message;
  return body;
}

void answer(HttpExchange& exchange, Response response) {
  exchange.send(response);
}

struct NameParts {
  std::string stem;
  std::string extension;  // empty: none
};

// Splits at the last dot: "photo.jpg" gives photo and jpg, and "a.tar.gz" gives a.tar and gz.
// ".bashrc" gets the stem file, since nothing comes before its dot.
NameParts split_name(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos) return {name, {}};
  NameParts parts{name.substr(0, dot), name.substr(dot + 1)};
  if (parts.stem.empty()) parts.stem = "file";
  return parts;
}

// Puts the suffix before the extension: photo, jpg and " (2)" give "photo (2).jpg".
std::string join_name(const NameParts& parts, const std::string& suffix) {
  std::string name = parts.stem + suffix;
  if (!parts.extension.empty()) name += "." + parts.extension;
  return name;
}

int64_t unix_millis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Creates a new file in the folder under the name or the first free
// variant of it; never opens an existing file.
struct CreatedFile {
  clipboard::FileDescriptor fd;
  std::string name;
  int error = 0;
};

#ifdef _WIN32
// Windows has no folder descriptors: the folder is held by its path, and
// files are made and removed by their names in it.
constexpr char kSeparator = '\\';

struct UploadFolder {
  std::string path;
  explicit operator bool() const { return !path.empty(); }
};

// errno is set so that the caller's ENOENT retry works here too: ENOENT when the check itself
// failed, and ENOTDIR otherwise.
UploadFolder open_upload_folder(const std::string& dir) {
  std::error_code ec;
  const std::filesystem::path folder(std::u8string(dir.begin(), dir.end()));
  if (std::filesystem::is_directory(folder, ec)) return {dir};
  errno = ec ? ENOENT : ENOTDIR;
  return {};
}

clipboard::FileDescriptor create_in(const UploadFolder& folder, const std::string& name) {
  return clipboard::FileDescriptor(
      util::create_private_file(folder.path + kSeparator + name, true));
}

void remove_in(const UploadFolder& folder, const std::string& name) {
  const std::string path = folder.path + kSeparator + name;
  std::error_code ec;
  std::filesystem::remove(std::filesystem::path(std::u8string(path.begin(), path.end())), ec);
}
#else
constexpr char kSeparator = '/';

using UploadFolder = clipboard::FileDescriptor;

// The folder is held open as a descriptor, and files are created and removed relative to it.
UploadFolder open_upload_folder(const std::string& dir) {
  return UploadFolder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

clipboard::FileDescriptor create_in(const UploadFolder& folder, const std::string& name) {
  // O_EXCL makes creation fail with EEXIST instead of opening an existing file, and O_NOFOLLOW
  // refuses a symbolic link at the name.
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY;
  return clipboard::FileDescriptor(::openat(folder.get(), name.c_str(), kFlags, 0666));
}

void remove_in(const UploadFolder& folder, const std::string& name) {
  ::unlinkat(folder.get(), name.c_str(), 0);
}
#endif

// Tries the name, then "stem (1).ext" up to "(999)", then a suffix of the current Unix time in
// milliseconds. Any error other than EEXIST ends the search at once, and errno is taken right
// after each attempt.
CreatedFile create_unique(const UploadFolder& folder, const std::string& name) {
  auto try_create = [&](const std::string& candidate) {
    CreatedFile file;
    file.fd = create_in(folder, candidate);
    file.name = candidate;
    file.error = file.fd ? 0 : errno;
    return file;
  };
  CreatedFile file = try_create(name);
  if (file.fd || file.error != EEXIST) return file;
  const NameParts parts = split_name(name);
  for (int n = 1; n <= 999; ++n) {
    file = try_create(join_name(parts, " (" + std::to_string(n) + ")"));
    if (file.fd || file.error != EEXIST) return file;
  }
  return try_create(join_name(parts, "_" + std::to_string(unix_millis())));
}

}  // namespace

void handle_sharing_upload(HttpExchange& exchange, SharingContext& context) {
  const uint64_t limit = context.options.upload_limit;
  // A declared length over the limit is refused before anything is written.
  if (const auto declared = exchange.content_length(); declared && *declared > limit) {
    answer(exchange, json_response(413, error_body(kTooLarge)));
    return;
  }

  std::string name;
  // A missing X-Filename, or one that cleans down to nothing, falls back to the default name.
  if (const auto header = exchange.header("X-Filename")) name = clean_upload_name(*header);
  if (name.empty()) name = default_upload_name();

  std::string dir = context.transfers_dir;
  UploadFolder dir_fd = open_upload_folder(dir);
  if (!dir_fd && errno == ENOENT) {
    // Removed while the server ran: make it again.
    dir = core::get_transfers_dir();
    dir_fd = open_upload_folder(dir);
  }
  if (!dir_fd) {
    answer(exchange,
           json_response(500, error_body(kCreateFailed + clipboard::system_error_text(errno))));
    return;
  }
  CreatedFile file = create_unique(dir_fd, name);
  if (!file.fd) {
    answer(exchange, json_response(500, error_body(kCreateFailed +
                                                   clipboard::system_error_text(file.error))));
    return;
  }

  // Closes the partial file before removing it by name from the same folder.
  auto discard = [&] {
    file.fd = clipboard::FileDescriptor();
    remove_in(dir_fd, file.name);
  };
  uint64_t written = 0;
  std::vector<char> buffer(kUploadChunk);
  char* const chunk = buffer.data();
  for (;;) {
    // Reads at most one byte past the limit, which catches an oversized body with no declared
    // length. wanted reaches 0 once limit + 1 bytes are in, and the written > limit check below
    // then refuses the upload.
    const uint64_t wanted = std::min<uint64_t>(buffer.size(), limit + 1 - written);
    if (wanted == 0) break;
    error_code ec;
    const std::size_t n = exchange.read_body(chunk, static_cast<std::size_t>(wanted), ec);
    if (ec) {
      discard();
      answer(exchange, json_response(500, error_body(kWriteFailed + ec.message())));
      return;
    }
    // Zero bytes read means the body has ended.
    if (n == 0) break;
    std::size_t done = 0;
    while (done < n) {
      const long w = util::write_some(file.fd.get(), chunk + done, n - done);
      // An interrupted write is retried, and a write of zero bytes counts as EIO so the loop
      // cannot spin.
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        const int error = w == 0 ? EIO : errno;
        discard();
        answer(exchange,
               json_response(500, error_body(kWriteFailed + clipboard::system_error_text(error))));
        return;
      }
      done += static_cast<std::size_t>(w);
    }
    written += n;
  }
  // The file is closed before the size check and the shelf entry.
  file.fd = clipboard::FileDescriptor();
  if (written > limit) {
    remove_in(dir_fd, file.name);
    answer(exchange, json_response(413, error_body(kTooLarge)));
    return;
  }

  int error = 0;
  // The canonical path is known in advance for the configured folder; a recreated folder is
  // resolved now and falls back to its path as given.
  const std::string folder = dir == context.transfers_dir
                                 ? context.transfers_canonical
                                 : clipboard::canonical_path(dir, error).value_or(dir);
  try {
    auto db = context.db->lock();
    const clipboard::ShelfItem item =
        clipboard::insert_shelf_item(*db, util::lossy_utf8(folder + kSeparator + file.name));
    clipboard::emit_shelf_new(item);
  } catch (const core::DbError&) {
    // The file is stored; the shelf row is a convenience.
  } catch (...) {
    // Still the file is stored, and the phone is told so.
    util::report_unexpected("Berkas unggahan gagal masuk rak", std::current_exception());
  }
  // The answer reports the stored name, which can differ from the requested one by a numbered or
  // timestamp suffix.
  Json body = Json::object();
  body["filename"] = file.name;
  body["size"] = written;
  body["success"] = true;
  answer(exchange, json_response(200, body));
}

void handle_sharing_clipboard(HttpExchange& exchange, SharingContext& context) {
  const std::string body = exchange.read_body_up_to(kClipboardBodyLimit);
  // Unparseable JSON yields a discarded value instead of an exception, and a missing, non-string
  // or all-whitespace text ends in the 400 below.
  const Json payload = Json::parse(body, nullptr, false);
  std::string text;
  if (!payload.is_discarded() && payload.is_object()) {
    const auto field = payload.find("text");
    if (field != payload.end() && field->is_string()) {
      text = util::trim_unicode_whitespace(field->get_ref<const std::string&>());
    }
  }
  if (text.empty()) {
    answer(exchange, json_response(400, error_body(kEmptyText)));
    return;
  }
  // History, clipboard, then the event: each step's failure is absorbed, so the phone still gets
  // success.
  try {
    auto db = context.db->lock();
    clipboard::insert_clipboard_text(*db, text);
  } catch (const core::DbError&) {
    // The history is a convenience; the clipboard write still happens.
  } catch (...) {
    util::report_unexpected("Teks dari ponsel gagal masuk riwayat", std::current_exception());
  }
  // A failed clipboard write is not the phone's problem.
  static_cast<void>(write_clipboard_text(text));
  try {
    core::emit_event(core::event::kPeloraClipboardNew, nullptr);
  } catch (...) {
    // The text is on the clipboard; the page reloads its list at its next
    // look.
    util::report_unexpected("Halaman tidak diberi tahu teks dari ponsel", std::current_exception());
  }
  Json success = Json::object();
  success["success"] = true;
  answer(exchange, json_response(200, success));
}

void handle_sharing_shelf(HttpExchange& exchange, SharingContext& context) {
  Json list = Json::array();
  // A database failure answers an empty list with 200 rather than an error.
  try {
    auto db = context.db->lock();
    list = clipboard::to_json(clipboard::list_shelf_items(*db));
  } catch (const core::DbError&) {
    list = Json::array();
  } catch (...) {
    util::report_unexpected("Rak gagal dibaca untuk ponsel", std::current_exception());
    list = Json::array();
  }
  answer(exchange, json_response(200, list));
}

void handle_sharing_download(HttpExchange& exchange, std::string_view path,
                             SharingContext& context) {
  // The id from the path names a download entry. No entry, a guard refusal and a missing file all
  // end in the same 404.
  const int64_t id = parse_download_id(path);
  const std::optional<DownloadEntry> entry = find_download(context, id);
  clipboard::FileDescriptor fd;
  struct stat st {};
  if (entry) {
    try {
      // The guard takes the database lock itself (when it needs it).
      fd = clipboard::open_shelf_file(context.db, entry->path, context.own_folders, &st);
    } catch (const CommandError&) {
      // Refused by the guard, or gone: the answer is the 404 below.
      fd = clipboard::FileDescriptor();
    } catch (const core::DbError&) {
      fd = clipboard::FileDescriptor();
    }
    // A row whose file is gone leaves the shelf, as a listing would do.
    if (!fd) forget_if_vanished(context, id, entry->path);
  }
  // Only a regular file is served, with st filled by the guard when it opened fd. fd is set only
  // when entry is, so the dereference below holds.
  if (!fd || !S_ISREG(st.st_mode)) {
    answer(exchange, json_response(404, error_body(kFileMissing)));
    return;
  }
  const DownloadNames names = download_names(entry->display_name);
  http::response<http::empty_body> header;
  header.result(http::status::ok);
  header.set(http::field::content_type, names.content_type);
  // Gives both forms of the name: a quoted ASCII fallback and a UTF-8 percent-encoded filename*.
  header.set(http::field::content_disposition, "attachment; filename=\"" + names.ascii_name +
                                                   "\"; filename*=UTF-8''" + names.encoded_name);
  add_security_headers(header);
  // The body length is the size seen when the file was opened.
  exchange.send_file(header, fd.get(), static_cast<uint64_t>(st.st_size));
}

}  // namespace peloryx::sharing
