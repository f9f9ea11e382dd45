/*
 * Hands a granted address to the desktop's default handler asynchronously, without waiting on the
 * launch or reporting its result.
 */
#include "shell/opener.hpp"

#include <gio/gio.h>

namespace peloryx::shell {

bool open_url_outside(const std::vector<std::string>& forms, const std::string& url) {
  if (!url_form_allowed(forms, url)) return false;
  g_app_info_launch_default_for_uri_async(url.c_str(), nullptr, nullptr, nullptr, nullptr);
  return true;
}

}  // namespace peloryx::shell
