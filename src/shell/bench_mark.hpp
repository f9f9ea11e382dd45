#pragma once

namespace peloryx::shell {

// Trace marks under PELORYX_BENCH_TRACE, on the monotonic clock, for the
// benches and the real-window tests: each start-up step (so that a slow
// start shows where it waited), the page served, the first bridge answer,
// the window's growths and a drag's entry.
void bench_mark(const char* what);

}  // namespace peloryx::shell
