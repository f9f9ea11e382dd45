#include "sharing/download_lookup.hpp"

#include <charconv>
#include <chrono>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "clipboard/file_paths.hpp"
#include "clipboard/vanished_rows.hpp"
#include "core/database.hpp"
#include "util/text.hpp"

namespace peloryx::sharing {
namespace {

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
std::optional<DownloadEntry> find_with(Reader& reader, int64_t id) {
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

}  // namespace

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

std::optional<DownloadEntry> find_download(SharingContext& context, int64_t id) {
  if (!t_connection_reader) t_connection_reader = take_reader(context).release();
  if (t_connection_reader) return find_with(*t_connection_reader, id);
  try {
    auto db = context.db->lock();
    core::Statement find = db->prepare(kFindDownload);
    return find_download_entry(find, id);
  } catch (const core::DbError&) {
    // A failed lookup finds no entry.
    return std::nullopt;
  }
}

void forget_if_vanished(SharingContext& context, int64_t id, const std::string& path) {
  const int error = clipboard::stat_error(path);
  if (error == 0 || !clipboard::error_means_gone(error)) return;
  // A row that cannot be deleted stays; the next listing drops it.
  auto db = context.db->lock();
  clipboard::delete_vanished_rows(*db, "DELETE FROM shelf_items WHERE id = ?1", {id});
}

void give_back_connection_reader(SharingContext& context) {
  if (t_connection_reader) {
    give_back_reader(context, std::unique_ptr<Reader>(std::exchange(t_connection_reader, nullptr)));
  }
}

}  // namespace peloryx::sharing
