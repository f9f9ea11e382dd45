#pragma once
// The few file calls that differ between the platforms, on C runtime
// descriptors. Failures answer -1 and leave errno set.
#include <cstddef>
#include <string>

namespace peloryx::util {

// Opens `path` for writing, created with mode 0600 where modes exist.
// `exclusive`: fails with EEXIST when the name is taken; else truncates.
int create_private_file(const std::string& path, bool exclusive);
// One write call; retried by the caller.
long write_some(int fd, const char* data, size_t size);
// Sets mode 0600 where modes exist.
void make_private(int fd);
int close_file(int fd);
long current_process_id();

}  // namespace peloryx::util
