#include <glib.h>

#include <memory>

#include "util/text.hpp"
#include "util/unicode_case.hpp"

namespace peloryx::util {

std::string unicode_lower(std::string_view name) {
  if (!g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) return ascii_lower(name);
  std::unique_ptr<gchar, decltype(&g_free)> lower(
      g_utf8_strdown(name.data(), static_cast<gssize>(name.size())), g_free);
  return lower ? std::string(lower.get()) : std::string(name);
}

}  // namespace peloryx::util
