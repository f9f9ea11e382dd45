#include <glib.h>

#include <memory>

#include "util/text.hpp"
#include "util/unicode_case.hpp"

namespace peloryx::util {

std::string unicode_lower(std::string_view name) {
  if (!g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr))
    return ascii_lower(name);
  std::unique_ptr<gchar, decltype(&g_free)> lower(
      g_utf8_strdown(name.data(), static_cast<gssize>(name.size())), g_free);
  return lower ? std::string(lower.get()) : std::string(name);
}

}  // namespace peloryx::util

namespace peloryx::util {

// GLib has no Alphabetic property: letters and numbers come from the
// general category, and the spacing and non-spacing marks that scripts such
// as Devanagari need to spell words are kept, except the generic combining
// accents, which are not alphabetic.
bool is_name_letter(char32_t c) {
  switch (g_unichar_type(c)) {
    case G_UNICODE_UPPERCASE_LETTER:
    case G_UNICODE_LOWERCASE_LETTER:
    case G_UNICODE_TITLECASE_LETTER:
    case G_UNICODE_MODIFIER_LETTER:
    case G_UNICODE_OTHER_LETTER:
    case G_UNICODE_DECIMAL_NUMBER:
    case G_UNICODE_LETTER_NUMBER:
    case G_UNICODE_OTHER_NUMBER:
      return true;
    case G_UNICODE_SPACING_MARK:
    case G_UNICODE_NON_SPACING_MARK:
      return !is_generic_combining_accent(c);
    default:
      return false;
  }
}

}  // namespace peloryx::util
