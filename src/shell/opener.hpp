#pragma once
// Opening addresses outside the web view, limited to the granted forms
// (url_forms.cpp on both systems; opener.cpp opens them on Linux).
#include <string>
#include <string_view>
#include <vector>

namespace peloryx::shell {

// True when `url` matches one of the forms ("mailto:*", "https://*", ...).
bool url_form_allowed(const std::vector<std::string>& forms, std::string_view url);

// Opens `url` with the desktop's default application when its form is
// granted; answers whether it was handed on.
bool open_url_outside(const std::vector<std::string>& forms, const std::string& url);

}  // namespace peloryx::shell
