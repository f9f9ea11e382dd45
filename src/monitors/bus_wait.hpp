#pragma once
// The pause of a D-Bus monitor between two connection attempts. A machine
// without a system bus (a container, a minimal session) would otherwise be
// asked every few seconds for a socket that is not there; while the socket
// file is missing the pause lasts until it appears.
#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace peloryx::monitors {

// The socket file of a bus address made of one "unix:path=..." entry
// (escapes undone); nothing for any other kind of address.
std::optional<std::string> unix_socket_path(std::string_view address);

// Rests after a failed connection to the bus at `address`: at least
// `delay`, and while the bus's socket file does not exist, until it is
// created. Answers false when the thread should end.
bool rest_before_reconnect(std::stop_token stop, const std::string& address,
                           std::chrono::milliseconds delay);

}  // namespace peloryx::monitors
