#include "clipboard/shelf_access.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/openat2.h>
#include <sys/syscall.h>
#endif

#include <cerrno>
#include <utility>

#include "clipboard/file_paths.hpp"
#include "clipboard/shelf_store.hpp"
#include "core/errors.hpp"
#include "core/paths.hpp"
#include "util/text.hpp"

namespace peloryx::clipboard {
namespace {

constexpr const char* kMissing = "Berkas atau direktori tidak ditemukan: ";
constexpr const char* kNotRegular = "Target bukan berkas reguler";
constexpr const char* kDenied = "Akses ditolak: path berada di luar cakupan Shelf Peloryx";

bool inside_own_folders(const std::string& canonical, const std::vector<std::string>& folders) {
  for (const std::string& folder : folders) {
    if (path_is_within(folder, canonical)) return true;
  }
  return false;
}

// Shelf rows are matched by their stored text only. Stored paths are
// canonical when written; resolving them again here would let a stored path
// that was later replaced by a link open whatever the link points to.
bool on_shelf(core::Database& db, const std::string& path_text) {
  try {
    auto stmt = db.prepare("SELECT 1 FROM shelf_items WHERE path = ?1 LIMIT 1");
    stmt.bind(1, path_text);
    return stmt.step();
  } catch (const core::DbError&) {
    return false;
  }
}

// Absolute, no empty, "." or ".." component and no trailing slash: once no
// component is a link either, the text is the path's canonical form.
bool lexically_canonical(std::string_view path) {
  if (path.size() < 2 || path.front() != '/' || path.back() == '/') return false;
  std::size_t start = 1;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

// Opens `path` for reading when no component of it is a link; -1 otherwise
// (or where the system cannot say so in one call).
int open_without_links(const std::string& path) {
#if defined(__linux__) && defined(SYS_openat2)
  open_how how{};
  how.flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const long fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
  return fd < 0 ? -1 : static_cast<int>(fd);
#else
  static_cast<void>(path);
  return -1;
#endif
}

}  // namespace

std::vector<std::string> resolve_own_folders() {
  std::vector<std::string> folders;
  for (const std::string& folder :
       {core::get_pictures_dir(), core::get_transfers_dir(), core::get_clipboard_images_dir()}) {
    int error = 0;
    if (auto resolved = canonical_path(folder, error)) folders.push_back(std::move(*resolved));
  }
  return folders;
}

CheckedPath check_shelf_access(const core::DbHandle& db, std::string_view path_text,
                               bool require_file) {
  return check_shelf_access(db, path_text, require_file, resolve_own_folders());
}

CheckedPath check_shelf_access(const core::DbHandle& db, std::string_view path_text,
                               bool require_file, const std::vector<std::string>& own_folders,
                               std::string_view shelf_text) {
  const std::string path = validate_shelf_path(path_text);

  int error = 0;
  const auto canonical = canonical_path(path, error);
  if (!canonical) throw CommandError(std::string(kMissing) + system_error_text(error));

  CheckedPath checked;
  checked.path = *canonical;
  FileIdentity identity;
  if (const int failed = examine_file(*canonical, identity); failed == 0) {
    checked.device = identity.device;
    checked.inode = identity.inode;
    checked.regular_file = identity.regular_file;
  } else if (!require_file) {
    throw CommandError(std::string(kMissing) + system_error_text(failed));
  }
  if (require_file && !checked.regular_file) throw CommandError(kNotRegular);

  if (inside_own_folders(checked.path, own_folders)) return checked;

  const std::string text = util::lossy_utf8(checked.path);
  if (!shelf_text.empty() && text == shelf_text) return checked;
  auto lock = db->lock();
  if (on_shelf(*lock, text)) return checked;
  throw CommandError(kDenied);
}

FileDescriptor open_checked_file(const CheckedPath& checked, struct stat* opened) {
  if (!checked.regular_file) throw CommandError(kNotRegular);
  int error = 0;
  FileDescriptor fd(open_without_final_link(checked.path, error));
  if (!fd) {
    // A final link where the checked file was is a swap, not a missing file.
    if (error == ELOOP) throw CommandError(kDenied);
    throw CommandError(std::string(kMissing) + system_error_text(error));
  }
  struct stat st {};
  FileIdentity identity;
  if (examine_open_file(fd.get(), identity, st) != 0 || !identity.regular_file) {
    throw CommandError(kNotRegular);
  }
  if (identity.device != checked.device || identity.inode != checked.inode) {
    throw CommandError(kDenied);
  }
  if (opened) *opened = st;
  return fd;
}

FileDescriptor open_shelf_file(const core::DbHandle& db, std::string_view shelf_text,
                               const std::vector<std::string>& own_folders, struct stat* opened) {
  const std::string path = validate_shelf_path(shelf_text);
  // Its own canonical form, equal to the row's text: the guard would find
  // it on the shelf by that text. The open file is the one examined.
  if (path == shelf_text && lexically_canonical(path) && util::lossy_utf8(path) == path) {
    FileDescriptor fd(open_without_links(path));
    if (fd) {
      struct stat st {};
      if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) throw CommandError(kNotRegular);
      if (opened) *opened = st;
      return fd;
    }
  }
  return open_checked_file(check_shelf_access(db, shelf_text, true, own_folders, shelf_text),
                           opened);
}

}  // namespace peloryx::clipboard
