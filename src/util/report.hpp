#pragma once
// The one place where a failure nobody expected is written down: work that
// must go on (a background round, a command's answer, a callback of the
// system) catches what it knows how to handle, and hands the rest here.
#include <exception>
#include <string_view>

namespace peloryx::util {

// Writes one line on standard error: "[Peloryx] " + context + ": " + the
// exception's text (or "tanpa keterangan" when it carries none). Never throws.
void report_unexpected(std::string_view context, std::exception_ptr error) noexcept;

}  // namespace peloryx::util
