#pragma once
// The answers the accept loops give themselves, before a request reaches
// the routes or instead of it: busy, and a head that cannot be served.
// Both loops (Linux and Windows) answer with these.
#include <string>

#include "sharing/http_server.hpp"

namespace peloryx::sharing {

// Busy, for a request beyond the handlers' limit.
Response busy_answer();
// The whole busy answer, ending the connection, for a connection the
// server will not serve; sent without reading anything.
std::string refusal_text();

// Answers busy and ends the connection: a request that found no slot. What
// is left of its body (`whole` false) is read and dropped for a moment
// first.
void refuse_busy(SocketStream& stream, int fd, bool whole);

// Answers a request head that could not be read (too large, malformed;
// nothing when the client went silent or away). The connection then ends.
void answer_unreadable_head(SocketStream& stream, int fd, const error_code& ec);
// Refuses a request whose transfer coding this server does not read (only
// "chunked" alone is read); true when it did, and the connection ends.
bool refuse_unsupported_coding(SocketStream& stream, int fd, const http::fields& fields);

}  // namespace peloryx::sharing
