#pragma once
// The page's embedded files for other subsystems (sounds, pictures).
#include <optional>
#include <string>
#include <string_view>

namespace peloryx::shell {

// The decompressed bytes of the embedded file with exactly this key ("/" +
// path, e.g. "/sounds/click.wav"), or nothing. Decompresses on every call.
std::optional<std::string> lookup_asset(std::string_view key);

}  // namespace peloryx::shell
