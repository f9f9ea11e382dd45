#pragma once
// The two pages the phone's browser gets at "/": fixed documents with their
// styles and scripts inline, served unchanged.
#include <string_view>

namespace peloryx::sharing {

std::string_view login_page();
std::string_view companion_page();

}  // namespace peloryx::sharing
