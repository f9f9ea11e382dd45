#pragma once
// The few socket calls the portable server code makes (the stream and the
// connection loop). Each system's socket file defines them:
// socket_stream_posix.cpp, and the Winsock one on Windows.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "sharing/http_server.hpp"

namespace peloryx::sharing {

// One read of what the socket holds now, without waiting: the bytes read
// (0 with `ec` set at the end of the stream or on a failure), or nothing
// when no bytes are waiting.
std::optional<std::size_t> receive_now(int fd, void* data, std::size_t size, error_code& ec);
// Ends the sending side: the peer reads the end of the stream.
void shut_sending(int fd);
// Closes a socket no one else holds.
void close_socket(int fd);
// Readies an accepted connection: it is never handed to a child process
// the program starts.
void prepare_connection(int fd);
// Raises the process's limit of open descriptors as far as it may go and
// answers it; nothing where the system has no such limit.
std::optional<uint64_t> raise_descriptor_limit();

}  // namespace peloryx::sharing
