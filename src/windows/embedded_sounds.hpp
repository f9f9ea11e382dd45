#pragma once
// The page's sounds, built into the Windows program for native playback.
#include <optional>
#include <string>
#include <string_view>

namespace peloryx::windows {

// The bytes of "/sounds/<name>.wav", or nothing.
std::optional<std::string> embedded_sound(std::string_view key);

}  // namespace peloryx::windows
