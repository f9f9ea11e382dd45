#pragma once

namespace peloryx::shell {

// Start-up marks for the side-by-side bench (PELORYX_BENCH_TRACE): when the
// page was served and when the first bridge answer went out, on the
// monotonic clock.
void bench_mark(const char* what);

}  // namespace peloryx::shell
