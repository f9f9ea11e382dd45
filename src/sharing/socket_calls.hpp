#pragma once
// The few socket calls the portable server code makes (the stream, the
// request serving and the admission). Each system's socket file defines
// them: socket_stream_posix.cpp, and the Winsock one on Windows.
#include <cstddef>
#include <optional>

#include "sharing/http_server.hpp"

namespace peloryx::sharing {

// One read of what the socket holds now, without waiting: the bytes read
// (0 with `ec` set at the end of the stream or on a failure), or nothing
// when no bytes are waiting.
std::optional<std::size_t> receive_now(int fd, void* data, std::size_t size, error_code& ec);
// Bytes are waiting to be read (looked at, not taken).
bool bytes_waiting(int fd);
// The peer has closed its end (or the socket failed) and nothing of it is
// left to read.
bool peer_gone(int fd);
// Ends the sending side: the peer reads the end of the stream.
void shut_sending(int fd);
// Ends both sides: wakes (or ends) whatever waits on the socket.
void shut_both(int fd);

}  // namespace peloryx::sharing
