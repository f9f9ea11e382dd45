#pragma once
// Winsock for the sharing server.

namespace peloryx::windows {

// Starts Winsock once for the process (before any socket call).
void start_winsock();

}  // namespace peloryx::windows
