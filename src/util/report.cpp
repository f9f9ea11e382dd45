#include "util/report.hpp"

#include <cstdio>
#include <string>

namespace peloryx::util {

void report_unexpected(std::string_view context, std::exception_ptr error) noexcept {
  try {
    std::string line = "[Peloryx] ";
    line.append(context);
    line += ": ";
    try {
      if (error) std::rethrow_exception(error);
      line += "tanpa keterangan";
    } catch (const std::exception& e) {
      line += e.what();
    } catch (...) {
      line += "tanpa keterangan";
    }
    line += '\n';
    // One write, so lines of other threads never cut into it.
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
  } catch (...) {
    // Out of memory while building the line: nothing more can be said.
  }
}

}  // namespace peloryx::util
