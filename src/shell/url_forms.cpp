// Which addresses may leave for the system's handlers (both systems).
#include "shell/opener.hpp"
#include "util/text.hpp"

namespace peloryx::shell {

bool url_form_allowed(const std::vector<std::string>& forms, std::string_view url) {
  // Control characters and spaces never belong in an address handed on.
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7f) return false;
  }
  const std::string lower = util::ascii_lower(url);
  for (const auto& form : forms) {
    if (!form.ends_with("*")) continue;
    const std::string prefix = util::ascii_lower(std::string_view(form).substr(0, form.size() - 1));
    if (lower.starts_with(prefix) && lower.size() > prefix.size()) return true;
  }
  return false;
}

}  // namespace peloryx::shell
