#pragma once
// Folder containment on canonical path texts, with the platform's separators.
#include <string_view>

namespace peloryx::util {

// True when `folder`'s components are a prefix of `path`'s components (the
// folder itself counts as inside). Both must be canonical; a relative text
// never lies within an absolute folder, nor the other way round.
bool path_is_within(std::string_view folder, std::string_view path);

}  // namespace peloryx::util
