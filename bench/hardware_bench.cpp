// Cost of one hardware sample on this machine (no outside programs: the GPU
// probe is settled beforehand) and of reading a long LRC text.
#include <benchmark/benchmark.h>

#include <string>

#include "monitors/hardware_state.hpp"
#include "monitors/lyrics.hpp"

namespace {

using namespace peloryx::monitors;

// Before the timed loop, nvidia-smi is marked as unavailable and the lspci name is filled in ahead
// of the single refresh_gpu_reading call, so the GPU probe is already settled and each iteration
// times only collect_system_metrics.
void BM_HardwareSample(benchmark::State& bench) {
  auto state = make_hardware_state();
  state->probe.nvidia_smi_ok = false;
  state->probe.lspci_cache = "Bench GPU";
  refresh_gpu_reading(*state);
  for (auto _ : bench) {
    // The lock is taken inside the loop, so every timed sample also includes acquiring
    // state->mutex, and collect_system_metrics always runs with it held.
    std::lock_guard lock(state->mutex);
    benchmark::DoNotOptimize(collect_system_metrics(*state));
  }
}
BENCHMARK(BM_HardwareSample)->Unit(benchmark::kMicrosecond);

// No lock is taken here; each iteration times sample_on_demand, its conversion to Json and the
// serialisation to text together.
void BM_HardwareSampleToJson(benchmark::State& bench) {
  auto state = make_hardware_state();
  state->probe.nvidia_smi_ok = false;
  state->probe.lspci_cache = "Bench GPU";
  refresh_gpu_reading(*state);
  for (auto _ : bench)
    benchmark::DoNotOptimize(peloryx::dump_json(to_json(sample_on_demand(*state))));
}
BENCHMARK(BM_HardwareSampleToJson)->Unit(benchmark::kMicrosecond);

// Two header tags, then one timed line per index, 3 seconds apart and ending in CRLF; for example
// i = 25 gives 75 seconds and the tag "[01:15.25] ", and with 10000 lines the last tag reaches 499
// minutes, which still fits in 32 bytes.
std::string long_lrc(int lines) {
  std::string text = "[ar:Bench]\n[ti:Long song]\n";
  for (int i = 0; i < lines; ++i) {
    const int seconds = i * 3;
    char tag[32];
    const int n =
        std::snprintf(tag, sizeof tag, "[%02d:%02d.%02d] ", seconds / 60, seconds % 60, i % 100);
    text.append(tag, static_cast<size_t>(n));
    text += "A fairly ordinary line of sung words number " + std::to_string(i) + "\r\n";
  }
  return text;
}

void BM_ParseLrc(benchmark::State& bench) {
  const std::string text = long_lrc(static_cast<int>(bench.range(0)));
  for (auto _ : bench) benchmark::DoNotOptimize(parse_lrc(text));
  bench.SetBytesProcessed(static_cast<int64_t>(bench.iterations()) *
                          static_cast<int64_t>(text.size()));
}
// Two sizes, 100 and 10000 lines; bytes processed turn the timing into a throughput over the whole
// text.
BENCHMARK(BM_ParseLrc)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace
