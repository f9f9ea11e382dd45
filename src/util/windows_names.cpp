/*
 * Rewrites an outside file name byte by byte: control and reserved characters become '_', trailing
 * dots and blanks go, and '_' is put in front when is_device_stem matches the stem.
 */
#include "util/windows_names.hpp"

#include "util/text.hpp"

namespace peloryx::util {
namespace {

bool is_device_stem(std::string_view stem) {
  // ASCII folding leaves bytes at or above 0x80 alone, so the superscript spellings compare as
  // they stand.
  const std::string lower = ascii_lower(stem);
  for (const char* device : {"con", "prn", "aux", "nul", "conin$", "conout$"}) {
    if (lower == device) return true;
  }
  if (lower.size() == 4 && (lower.starts_with("com") || lower.starts_with("lpt")) &&
      lower[3] >= '0' && lower[3] <= '9')
    return true;
  // Windows also takes the superscript digits 1, 2 and 3 as port numbers.
  for (const char* superscript : {"\xC2\xB9", "\xC2\xB2", "\xC2\xB3"}) {
    if (lower == std::string("com") + superscript || lower == std::string("lpt") + superscript)
      return true;
  }
  return false;
}

}  // namespace

std::string windows_safe_file_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  // Bytes of 0x80 and above pass unchanged, so multibyte UTF-8 stays whole.
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    const bool reserved = byte < 0x20 || byte == 0x7F ||
                          std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos;
    out += reserved ? '_' : c;
  }
  while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
  if (out.empty()) return out;
  // The device test looks at the stem before the first dot, blanks trimmed.
  std::string_view stem = std::string_view(out).substr(0, out.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  // "con .txt" has the stem "con" after trimming and becomes "_con .txt".
  if (is_device_stem(stem)) out.insert(out.begin(), '_');
  return out;
}

}  // namespace peloryx::util
