#pragma once
// File names from outside (a phone's upload) made safe for Windows.
#include <string>
#include <string_view>

namespace peloryx::util {

// Reserved characters (< > : " / \ | ? *) and control characters become
// "_", trailing dots and blanks are dropped (Windows drops them itself),
// and a name whose stem is a device (CON, PRN, AUX, NUL, COM1-9, LPT1-9,
// CONIN$, CONOUT$, in any case, with any extension) gets "_" in front, so
// the name can never open a device. Empty stays empty.
std::string windows_safe_file_name(std::string_view name);

}  // namespace peloryx::util
