#pragma once
// Unicode lower case through the platform's own tables (GLib on Linux, the
// system's invariant locale on Windows). Invalid UTF-8 is folded in ASCII
// only.
#include <string>
#include <string_view>

namespace peloryx::util {

std::string unicode_lower(std::string_view text);

}  // namespace peloryx::util
