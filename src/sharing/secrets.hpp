#pragma once
// The run's credentials: the PIN typed on the phone and the session token
// carried by the cookie, the link and the token headers.
#include <string>
#include <string_view>

namespace peloryx::sharing {

// Six decimal digits, zero-padded, from the system's random source (the
// clock only when that source fails 32 times).
std::string generate_pin();

// 64 lower-case hex digits: 32 random bytes.
std::string generate_session_token();

// Length first, then every byte, without stopping at the first difference.
bool constant_time_equals(std::string_view a, std::string_view b);

}  // namespace peloryx::sharing
