#pragma once
// The answers the connection loop gives itself, before a request reaches
// the routes or instead of it: busy, and a head that cannot be served.
// Each is put together whole, for the loop to send without waiting.
#include <string>

#include "sharing/http_server.hpp"

namespace peloryx::sharing {

// Busy, for a request beyond the handlers' limit.
Response busy_answer();
// The whole busy answer, ending the connection, for a connection the
// server will not serve; sent without reading anything.
std::string refusal_text();

// The answer to a request head that could not be read (too large,
// malformed), ending the connection; empty when the client went silent or
// away and nothing is answered.
std::string unreadable_head_answer(const error_code& ec);
// The answer refusing a request whose transfer coding this server does not
// read (only "chunked" alone is read), ending the connection; empty when
// the server reads it.
std::string unsupported_coding_answer(const http::fields& fields);

}  // namespace peloryx::sharing
