#pragma once
// The page's files embedded in the executable, reachable from any
// subsystem (native sound playback uses the page's own WAV files).
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace peloryx::core {

// Answers the bytes of an embedded file by key ("/sounds/click.wav"), or
// nothing.
using AssetLookup = std::function<std::optional<std::string>(std::string_view key)>;

// The shell installs the lookup over its embedded table; tests install
// their own.
void set_asset_lookup(AssetLookup lookup);
std::optional<std::string> lookup_embedded_asset(std::string_view key);

}  // namespace peloryx::core
