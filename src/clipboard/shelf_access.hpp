#pragma once
// The guard in front of every command that previews, copies, drags, reveals
// or opens a path the page names: only the program's own folders and exact
// shelf entries are reachable.
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/database.hpp"
#include "util/unique_handle.hpp"

namespace peloryx::clipboard {

// A path that passed the guard: its canonical form and the identity of the
// file that was checked.
struct CheckedPath {
  std::string path;
  uint64_t device = 0;
  uint64_t inode = 0;
  bool regular_file = false;
};

// Canonicalises `path` and allows it when it lies inside the pictures,
// transfers or clipboard-image folder, or when its canonical text is stored
// on the shelf. Takes the database lock itself (only when the folder test did
// not already allow the path): the caller must not hold it. Throws
// CommandError with the user-visible refusal.
CheckedPath check_shelf_access(const core::DbHandle& db, std::string_view path, bool require_file);

// The program's own folders in canonical form, for a caller that checks
// many paths (the LAN server resolves them once per run).
std::vector<std::string> resolve_own_folders();
// The same guard with the folders already resolved. `shelf_text` is the
// path text of a shelf row the caller has just read: a canonical path equal
// to it is known to be on the shelf without asking the database again.
CheckedPath check_shelf_access(const core::DbHandle& db, std::string_view path, bool require_file,
                               const std::vector<std::string>& own_folders,
                               std::string_view shelf_text = {});

// An open file descriptor that closes itself.
using FileDescriptor = util::UniqueFd;

// Opens a checked regular file for reading without following a final link
// and without blocking on a pipe or device, and confirms it is the very file
// the guard examined (same device and inode). Throws CommandError otherwise.
// Readers of guarded paths use this instead of opening the path again.
// `opened`, when given, receives the open file's status.
FileDescriptor open_checked_file(const CheckedPath& checked, struct stat* opened = nullptr);

// The guard and the open in one, for a regular file named by a shelf row's
// path text `shelf_text`: the same answer and the same refusals as
// check_shelf_access followed by open_checked_file. A clean absolute path
// that resolves without any link is its own canonical form, so it is opened
// and examined at once; any other path takes the full check. The file may
// be left non-blocking (reads of a regular file never block).
FileDescriptor open_shelf_file(const core::DbHandle& db, std::string_view shelf_text,
                               const std::vector<std::string>& own_folders, struct stat* opened);

}  // namespace peloryx::clipboard
