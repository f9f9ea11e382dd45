#include "sharing/routes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "clipboard/file_paths.hpp"
#include "clipboard/history_store.hpp"
#include "clipboard/shelf_access.hpp"
#include "clipboard/shelf_store.hpp"
#include "clipboard/vanished_rows.hpp"
#include "contract/event_names.hpp"
#include "core/database.hpp"
#include "core/errors.hpp"
#include "core/events.hpp"
#include "core/paths.hpp"
#include "sharing/clipboard_writer.hpp"
#include "util/default_ignorable.hpp"
#include "util/file_io.hpp"
#include "util/report.hpp"
#include "util/text.hpp"
#include "util/unicode_nfc.hpp"
#include "util/windows_names.hpp"

namespace peloryx::sharing {
namespace {

constexpr const char* kTooLarge = "Ukuran berkas melebihi batas maksimal 500 MB.";
constexpr const char* kCreateFailed = "Gagal membuat berkas tujuan: ";
constexpr const char* kWriteFailed = "Gagal menulis berkas ke penyimpanan: ";
constexpr const char* kEmptyText = "Teks tidak boleh kosong";
constexpr const char* kFileMissing = "Berkas tidak ditemukan pada disk desktop";
constexpr std::size_t kClipboardBodyLimit = 1024 * 1024;
// Uploads move from the socket to the file this much at a time.
constexpr std::size_t kUploadChunk = 256 * 1024;
constexpr std::size_t kNameCharacters = 180;
// Room under the file system's 255-byte name limit for " (999)" or
// "_" + milliseconds.
constexpr std::size_t kNameBytes = 200;

Json error_body(const std::string& message) {
  Json body = Json::object();
  body["error"] = message;
  return body;
}

void answer(HttpExchange& exchange, Response response) {
  exchange.send(response);
}

bool is_control(char32_t cp) {
  return cp <= 31 || (cp >= 127 && cp <= 159);
}

struct NameParts {
  std::string stem;
  std::string extension;  // empty: none
};

NameParts split_name(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos) return {name, {}};
  NameParts parts{name.substr(0, dot), name.substr(dot + 1)};
  if (parts.stem.empty()) parts.stem = "file";
  return parts;
}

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

UploadFolder open_upload_folder(const std::string& dir) {
  return UploadFolder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

clipboard::FileDescriptor create_in(const UploadFolder& folder, const std::string& name) {
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY;
  return clipboard::FileDescriptor(::openat(folder.get(), name.c_str(), kFlags, 0666));
}

void remove_in(const UploadFolder& folder, const std::string& name) {
  ::unlinkat(folder.get(), name.c_str(), 0);
}
#endif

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

const char* content_type_for(const std::string& lower_name) {
  struct Ending {
    const char* suffix;
    const char* type;
  };
  static constexpr Ending kEndings[] = {
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".webp", "image/webp"},
      {".pdf", "application/pdf"},
      {".txt", "text/plain; charset=utf-8"},
      {".md", "text/plain; charset=utf-8"},
      {".zip", "application/zip"},
  };
  for (const Ending& ending : kEndings) {
    if (std::string_view(lower_name).ends_with(ending.suffix)) return ending.type;
  }
  return "application/octet-stream";
}

int64_t parse_download_id(std::string_view path) {
  constexpr std::string_view kPrefix = "/api/download/";
  while (path.starts_with(kPrefix)) path.remove_prefix(kPrefix.size());
  if (path.starts_with('+')) path.remove_prefix(1);
  if (path.empty()) return 0;
  int64_t id = 0;
  const auto [end, ec] = std::from_chars(path.data(), path.data() + path.size(), id);
  if (ec != std::errc() || end != path.data() + path.size()) return 0;
  return id;
}

struct DownloadEntry {
  std::string path;
  std::string display_name;
};

// The row a listing would show under this id (rows with a missing value
// are never shown), without examining any other row.
constexpr const char* kFindDownload =
    "SELECT path, display_name FROM shelf_items WHERE id = ?1 AND kind IS NOT NULL "
    "AND path IS NOT NULL AND display_name IS NOT NULL AND size IS NOT NULL "
    "AND pinned IS NOT NULL AND added_at IS NOT NULL";

std::optional<DownloadEntry> find_download_entry(core::Statement& stmt, int64_t id) {
  std::optional<DownloadEntry> entry;
  try {
    stmt.bind(1, id);
    if (stmt.step()) entry = DownloadEntry{stmt.get_text(0), stmt.get_text(1)};
  } catch (const core::DbError&) {
    entry.reset();
  }
  // Ends the read at once: a statement left open would pin an old snapshot.
  stmt.reset();
  return entry;
}

// Downloads read the shelf through connections of their own (the file is
// in WAL mode, so readers wait for no one): phones fetching at once do not
// queue on the desktop's shared connection. Nothing when the database is
// not a file.
// As many as handlers may run at once, so none is opened twice under load.
constexpr std::size_t kMaxIdleReaders = kMaxHandlers;

using Reader = SharingContext::Reader;

std::unique_ptr<Reader> take_reader(SharingContext& context) {
  {
    std::lock_guard lock(context.readers_mutex);
    if (!context.readers.empty()) {
      std::unique_ptr<Reader> reader = std::move(context.readers.back());
      context.readers.pop_back();
      return reader;
    }
  }
  if (context.db_path.empty()) return nullptr;
  try {
    core::Database db = core::Database::open(context.db_path);
    bool wal = false;
    {
      core::Statement mode = db.prepare("PRAGMA journal_mode");
      wal = mode.step() && util::ascii_lower(mode.get_text(0)) == "wal";
    }
    core::Statement find = db.prepare(kFindDownload);
    return std::make_unique<Reader>(Reader{std::move(db), std::move(find), wal, {}});
  } catch (const core::DbError&) {
    // The download looks it up on the shared connection instead.
    return nullptr;
  }
}

// A row found is used again, without a read of the database, while no
// commit of this program has come since and for at most this long: a change
// another program makes to the file is seen after it.
constexpr auto kFoundKept = std::chrono::seconds(1);
constexpr std::size_t kMostFound = 16;

// The lookup of a download through a reader. Phones fetching one file again
// and again then cost no database read each.
std::optional<DownloadEntry> find_download(Reader& reader, int64_t id) {
  const auto now = std::chrono::steady_clock::now();
  // Read before the lookup: a commit after it makes what is found stale.
  const uint64_t commits = core::commit_count();
  if (reader.keeps_found) {
    for (const Reader::Found& found : reader.found) {
      if (found.id == id && found.commits == commits && now - found.at < kFoundKept) {
        return DownloadEntry{found.path, found.display_name};
      }
    }
  }
  std::optional<DownloadEntry> entry = find_download_entry(reader.find, id);
  if (!entry || !reader.keeps_found) return entry;
  try {
    std::erase_if(reader.found, [&](const Reader::Found& found) {
      return found.id == id || found.commits != commits || now - found.at >= kFoundKept;
    });
    if (reader.found.size() >= kMostFound) reader.found.erase(reader.found.begin());
    reader.found.push_back({id, commits, now, entry->path, entry->display_name});
  } catch (const std::bad_alloc&) {
    // What is kept only saves a read; the next lookup reads again.
    reader.found.clear();
  }
  return entry;
}

void give_back_reader(SharingContext& context, std::unique_ptr<Reader> reader) {
  std::lock_guard lock(context.readers_mutex);
  if (context.readers.size() < kMaxIdleReaders) context.readers.push_back(std::move(reader));
}

// The reader this worker holds: its requests skip the pool and its lock.
// Each lookup ends its read at once, so no snapshot outlives a request.
// A plain pointer: with mingw-w64's threads, a thread_local with a
// destructor is destroyed after the thread's storage is gone. Every worker
// hands its reader back before it ends.
thread_local Reader* t_connection_reader = nullptr;

void forget_if_vanished(SharingContext& context, int64_t id, const std::string& path) {
  const int error = clipboard::stat_error(path);
  if (error == 0 || !clipboard::error_means_gone(error)) return;
  // A row that cannot be deleted stays; the next listing drops it.
  auto db = context.db->lock();
  clipboard::delete_vanished_rows(*db, "DELETE FROM shelf_items WHERE id = ?1", {id});
}

}  // namespace

void give_back_connection_reader(SharingContext& context) {
  if (t_connection_reader) {
    give_back_reader(context, std::unique_ptr<Reader>(std::exchange(t_connection_reader, nullptr)));
  }
}

std::string default_upload_name() {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
  return "upload_" + std::to_string(seconds) + ".bin";
}

std::string clean_upload_name(std::string_view header_value) {
  // One spelling of each name: "café" sent with a combining accent is the
  // same name as "café" sent with "é", so it cannot be stored twice.
  const std::string decoded(util::trim_unicode_whitespace(
      util::to_nfc(util::percent_decode(header_value, util::PercentPlus::form))));
  const std::size_t slash = decoded.find_last_of("/\\");
  const std::string last(util::trim_unicode_whitespace(
      slash == std::string::npos ? std::string_view(decoded)
                                 : std::string_view(decoded).substr(slash + 1)));
  // Characters that show nothing yet change a name: direction overrides
  // and isolates make it read differently from what it is, and a zero-width
  // character makes it look the same as another name on the shelf.
  const std::string visible = util::drop_default_ignorables(last);
  std::string kept;
  std::size_t characters = 0;
  util::for_each_code_point(visible, [&](char32_t cp, std::string_view bytes) {
    if (is_control(cp) || cp == '"' || cp == '/' || cp == '\\') return;
    if (characters >= kNameCharacters || kept.size() + bytes.size() > kNameBytes) {
      characters = kNameCharacters;
      return;
    }
    kept.append(bytes);
    ++characters;
  });
  std::string name(util::trim_unicode_whitespace(kept));
  const std::size_t first = name.find_first_not_of('.');
  if (first == std::string::npos) return std::string();
#ifdef _WIN32
  // A phone must never name a device or a reserved character on Windows.
  return util::windows_safe_file_name(name.substr(first));
#else
  return name.substr(first);
#endif
}

DownloadNames download_names(std::string_view display_name) {
  const std::string text = util::lossy_utf8(display_name);
  std::string safe;
  util::for_each_code_point(text, [&](char32_t cp, std::string_view bytes) {
    if (is_control(cp)) return;
    if (cp == '"' || cp == '/' || cp == '\\') {
      safe.push_back('_');
    } else {
      safe.append(bytes);
    }
  });
  DownloadNames names;
  names.content_type = content_type_for(util::ascii_lower(text));
  util::for_each_code_point(safe, [&](char32_t cp, std::string_view bytes) {
    if (cp > 127 || cp == ';') {
      names.ascii_name.push_back('_');
    } else {
      names.ascii_name.append(bytes);
    }
  });
  if (util::trim_unicode_whitespace(names.ascii_name).empty()) {
    names.ascii_name = "peloryx_download.bin";
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char c : safe) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
        (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~') {
      names.encoded_name.push_back(c);
    } else {
      names.encoded_name.push_back('%');
      names.encoded_name.push_back(kHex[byte >> 4]);
      names.encoded_name.push_back(kHex[byte & 0x0F]);
    }
  }
  return names;
}

void handle_sharing_upload(HttpExchange& exchange, SharingContext& context) {
  const uint64_t limit = context.options.upload_limit;
  // A declared length over the limit is refused before anything is written.
  if (const auto declared = exchange.content_length(); declared && *declared > limit) {
    answer(exchange, json_response(413, error_body(kTooLarge)));
    return;
  }

  std::string name;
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

  auto discard = [&] {
    file.fd = clipboard::FileDescriptor();
    remove_in(dir_fd, file.name);
  };
  uint64_t written = 0;
  std::vector<char> buffer(kUploadChunk);
  char* const chunk = buffer.data();
  for (;;) {
    const uint64_t wanted = std::min<uint64_t>(buffer.size(), limit + 1 - written);
    if (wanted == 0) break;
    error_code ec;
    const std::size_t n = exchange.read_body(chunk, static_cast<std::size_t>(wanted), ec);
    if (ec) {
      discard();
      answer(exchange, json_response(500, error_body(kWriteFailed + ec.message())));
      return;
    }
    if (n == 0) break;
    std::size_t done = 0;
    while (done < n) {
      const long w = util::write_some(file.fd.get(), chunk + done, n - done);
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
  file.fd = clipboard::FileDescriptor();
  if (written > limit) {
    remove_in(dir_fd, file.name);
    answer(exchange, json_response(413, error_body(kTooLarge)));
    return;
  }

  int error = 0;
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
  Json body = Json::object();
  body["filename"] = file.name;
  body["size"] = written;
  body["success"] = true;
  answer(exchange, json_response(200, body));
}

void handle_sharing_clipboard(HttpExchange& exchange, SharingContext& context) {
  const std::string body = exchange.read_body_up_to(kClipboardBodyLimit);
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
  const int64_t id = parse_download_id(path);
  std::optional<DownloadEntry> entry;
  if (!t_connection_reader) t_connection_reader = take_reader(context).release();
  if (t_connection_reader) {
    entry = find_download(*t_connection_reader, id);
  } else {
    try {
      auto db = context.db->lock();
      core::Statement find = db->prepare(kFindDownload);
      entry = find_download_entry(find, id);
    } catch (const core::DbError&) {
      // A failed lookup finds no entry: the answer is the 404 below.
    }
  }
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
  if (!fd || !S_ISREG(st.st_mode)) {
    answer(exchange, json_response(404, error_body(kFileMissing)));
    return;
  }
  const DownloadNames names = download_names(entry->display_name);
  http::response<http::empty_body> header;
  header.result(http::status::ok);
  header.set(http::field::content_type, names.content_type);
  header.set(http::field::content_disposition, "attachment; filename=\"" + names.ascii_name +
                                                   "\"; filename*=UTF-8''" + names.encoded_name);
  add_security_headers(header);
  exchange.send_file(header, fd.get(), static_cast<uint64_t>(st.st_size));
}

}  // namespace peloryx::sharing
