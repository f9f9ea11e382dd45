#pragma once
// Code points that show nothing by themselves: Unicode's
// Default_Ignorable_Code_Point (joiners, direction marks and isolates,
// variation selectors, tag characters, fillers, the soft hyphen...). The
// table comes from the Unicode Character Database at build time
// (cmake/UnicodeTables.cmake).
#include <string>
#include <string_view>

namespace peloryx::util {

bool is_default_ignorable(char32_t cp);

// Valid UTF-8 text without its default-ignorable code points, so that it
// cannot look like another text it differs from. A zero-width joiner or
// non-joiner stays where it shapes what is seen, between two visible
// characters outside ASCII (an emoji sequence, the letters of a script
// that needs it), and a run of them becomes the first.
std::string drop_default_ignorables(std::string_view text);

}  // namespace peloryx::util
