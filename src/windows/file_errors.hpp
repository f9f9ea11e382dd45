#pragma once
// The shelf's and history's callers speak errno values (the C runtime's, as
// on Linux); Windows' own codes are mapped onto those in one place.

namespace peloryx::windows {

// A GetLastError() code as the errno value the callers compare against.
int errno_from_system_error(unsigned long code);

}  // namespace peloryx::windows
