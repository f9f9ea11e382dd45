// One hardware sample: the real figures under wine, and stand-ins for the
// GPU tools (wine has no nvidia-smi, and its PowerShell prints nothing).
#include <gtest/gtest.h>

#include <windows.h>

#include "support/fake_runner.hpp"
#include "support/win_env.hpp"
#include "windows/hardware_windows.hpp"
#include "windows/process_runner_windows.hpp"

namespace peloryx::windows {
namespace {

using test::exited;
using test::failed_to_start;
using test::FakeRunner;
using Clock = std::chrono::steady_clock;

// Passes calls to the real runner and counts them by program.
class CountingRunner final : public util::ProcessRunner {
 public:
  // Every call is counted and then passed to the real runner unchanged. Its result is whatever the
  // real runner returns, so the sample sees the system's true answers.
  util::ProcessResult run(const std::vector<std::string>& argv,
                          const util::ProcessOptions& o) override {
    // The program name alone picks the counter. Any argv[0] other than "nvidia-smi" counts as
    // PowerShell, so the PowerShell count covers every other program the collector starts.
    ++(argv[0] == "nvidia-smi" ? nvidia : powershell);
    return m_real.run(argv, o);
  }
  // These counters are public so the test can read them after sampling. They span every sample
  // taken with this runner.
  int nvidia = 0, powershell = 0;

 private:
  WindowsProcessRunner m_real;
};

// The other tests script their readings. This one reads the real figures, and the runner counts
// the GPU tools that are actually started.
TEST(WindowsHardware, ARealSampleFillsAll22KeysWithTheSystemsFigures) {
  CountingRunner runner;
  WindowsHardwareState state;
  state.runner = &runner;
  start_windows_hardware_state(state);
  // Both samples are collected with the state's mutex held, as the metrics helper also does.
  std::lock_guard lock(state.mutex);
  // Two samples are taken so the checks cover what the first leaves in the state. The runner
  // counts at the end span both samples, and the second sample must not repeat the failed
  // nvidia-smi probe.
  const auto first = collect_system_metrics_windows(state);
  const auto second = collect_system_metrics_windows(state);

  const Json j = monitors::to_json(second);
  const std::vector<std::string> keys = {
      "cpuUsage",       "cpuBrand",    "cpuCores",      "cpuFrequencyMhz", "cpuTemp",
      "ramUsedMb",      "ramTotalMb",  "ramPercent",    "diskName",        "diskUsedGb",
      "diskTotalGb",    "diskPercent", "gpuName",       "gpuUsage",        "gpuVramUsedMb",
      "gpuVramTotalMb", "gpuTemp",     "uptimeSeconds", "osName",          "hostName",
      "netRxKbps",      "netTxKbps"};
  std::vector<std::string> got;
  for (auto it = j.begin(); it != j.end(); ++it) got.push_back(it.key());
  // The comparison is by sequence, so to_json must give exactly these 22 names in this order. A
  // renamed, missing or reordered key fails the test.
  EXPECT_EQ(got, keys);

  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  // The core count must equal the processor count that GetSystemInfo reports.
  EXPECT_EQ(second.cpu_cores, info.dwNumberOfProcessors);
  EXPECT_FALSE(second.cpu_brand.empty());
  EXPECT_GT(second.ram_total_mb, 0u);
  EXPECT_GT(second.ram_used_mb, 0u);
  EXPECT_EQ(second.disk_name, "C:\\");
  EXPECT_GT(second.disk_total_gb, 0.0f);
  // A 60 s slack allows for rounding and time passing. If the tick count gives 3600 s, any uptime
  // of at least 3540 passes.
  EXPECT_GE(second.uptime_seconds, GetTickCount64() / 1000 - 60);
  EXPECT_EQ(second.os_name, "Windows");
  EXPECT_NE(second.host_name, "");
  // The sample carries no CPU temperature here.
  EXPECT_FALSE(second.cpu_temp);

  // No nvidia-smi under wine: tried once; PowerShell (a silent stub there)
  // asked once for the adapter's name, whose fallback then stays.
  EXPECT_EQ(first.gpu.name, "Integrated Graphics");
  EXPECT_EQ(second.gpu.name, "Integrated Graphics");
  EXPECT_FALSE(second.gpu.usage || second.gpu.vram_used_mb || second.gpu.vram_total_mb ||
               second.gpu.temp);
  // Both samples together started nvidia-smi only once.
  EXPECT_EQ(runner.nvidia, 1);
  EXPECT_EQ(runner.powershell, 1);
  // The failed probe is recorded in the state, and the second sample reads that record instead of
  // starting nvidia-smi again.
  EXPECT_EQ(state.probe.nvidia_smi_ok, false);
}

}  // namespace
}  // namespace peloryx::windows

namespace peloryx::windows {
namespace {

// Readings that a test writes itself.
struct Scripted {
  // This is copied whole into the readings at every refresh. A test edits it before each collect.
  WindowsReadings next;
  // The clock starts at a fixed point, and tests only move it forward to set the elapsed time
  // between samples.
  Clock::time_point now = Clock::time_point(std::chrono::hours(1));
  // The state's refresh and clock hooks are replaced by lambdas that capture this object. The
  // Scripted object must therefore outlive every collect on that state.
  void install(WindowsHardwareState& state) {
    state.refresh = [this](WindowsReadings& r) { r = next; };
    state.clock = [this] { return now; };
  }
};

TEST(WindowsHardware, NetworkRatesCountRealInterfacesOverTheElapsedTime) {
  // Every program fails to start, so the GPU path yields nothing and only the scripted readings
  // matter.
  FakeRunner runner([](const auto&) { return failed_to_start("no"); });
  Scripted script;
  WindowsHardwareState state;
  state.runner = &runner;
  script.install(state);
  // These counters are set before the state is started, so they are the baseline the first collect
  // measures from.
  script.next.networks = {{"Ethernet", 1'000'000, 500'000}, {"Loopback Pseudo-Interface 1", 7, 7}};
  start_windows_hardware_state(state);

  script.now += std::chrono::seconds(2);
  script.next.networks = {{"Ethernet", 3'048'000, 500'000},
                          {"Loopback Pseudo-Interface 1", 9'000'000, 9'000'000}};
  auto m = collect_system_metrics_windows(state);
  // Ethernet received 3,048,000 − 1,000,000 = 2,048,000 bytes in 2 s, which is 1,024,000 B/s, or
  // 1000 in units of 1024 bytes. The loopback jump is not counted.
  EXPECT_FLOAT_EQ(m.net_rx_kbps, 1000.0f);
  EXPECT_FLOAT_EQ(m.net_tx_kbps, 0.0f);

  // 0.05 s later: divided by the 0.1 s floor; a counter that went back gives 0.
  script.now += std::chrono::milliseconds(50);
  // 102,400 bytes arrived in 0.05 s. The time is raised to the 0.1 s floor, so the rate is
  // 1,024,000 B/s, which gives 1000. The sent counter falls from 500,000 to 400,000, so its rate
  // is 0 rather than negative.
  script.next.networks = {{"Ethernet", 3'048'000 + 102'400, 400'000}};
  m = collect_system_metrics_windows(state);
  EXPECT_FLOAT_EQ(m.net_rx_kbps, 1000.0f);
  EXPECT_FLOAT_EQ(m.net_tx_kbps, 0.0f);
}

// The interface table as Windows lists it: each adapter once more for every
// filter module stacked on it, with the adapter's own counters.
TEST(WindowsHardware, EachAdapterCountsOnceWhateverFiltersAreStackedOnIt) {
  // The last field marks a filter row. Filter rows repeat their adapter's counters.
  const std::vector<InterfaceRow> rows = {
      {"Ethernet", 1'000'000, 500'000, false},
      {"Ethernet-WFP Native MAC Layer LightWeight Filter-0000", 1'000'000, 500'000, true},
      {"Ethernet-QoS Packet Scheduler-0000", 1'000'000, 500'000, true},
      {"Ethernet-WFP 802.3 MAC Layer LightWeight Filter-0000", 1'000'000, 500'000, true},
      {"Wi-Fi", 30'000, 20'000, false},
      {"Wi-Fi-Npcap Packet Driver (NPCAP)-0000", 30'000, 20'000, true},
      {"Local Area Connection* 1", 0, 0, false},
      {"Loopback Pseudo-Interface 1", 7, 7, false},
  };
  // Rows marked as filters are dropped, and the remaining rows keep their order.
  const auto counted = adapter_counters(rows);
  std::vector<std::string> names;
  for (const auto& c : counted) names.push_back(c.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Ethernet", "Wi-Fi", "Local Area Connection* 1",
                                             "Loopback Pseudo-Interface 1"}));
  const auto totals = monitors::counted_network_totals(counted);
  // 1,000,000 + 30,000 + 0 = 1,030,000. The loopback's 7 bytes are left out of the totals,
  // although the loopback is still in the names above.
  EXPECT_EQ(totals.rx, 1'030'000u);
  EXPECT_EQ(totals.tx, 520'000u);
}

// The disk pairs are total and free bytes, and the memory pair is total and available bytes.
TEST(WindowsHardware, DiskCpuAndHostRulesMatchTheLinuxCollector) {
  FakeRunner runner([](const auto&) { return failed_to_start("no"); });
  Scripted script;
  WindowsHardwareState state;
  state.runner = &runner;
  script.install(state);
  start_windows_hardware_state(state);

  script.next.disks = {{"D:\\", {100, 50}}, {"c:\\", {4ull << 30, 1ull << 30}}};
  script.next.memory = {8ull << 20, 2ull << 20};
  script.next.components = {{"CPU Package", 0.0f}, {"Package id 0", 130.0f}, {"Core 1", 129.5f}};
  script.next.cpu_count = 0;
  script.next.cpu_brand = "Some CPU";
  auto m = collect_system_metrics_windows(state);
  EXPECT_EQ(m.disk_name, "c:\\");
  EXPECT_FLOAT_EQ(m.disk_used_gb, 3.0f);
  EXPECT_FLOAT_EQ(m.disk_percent, 75.0f);
  // Memory of 8 MiB with 2 MiB available gives 6 MB used, or 75 %.
  EXPECT_EQ(m.ram_used_mb, 6u);
  EXPECT_FLOAT_EQ(m.ram_percent, 75.0f);
  // Of the three component readings, only 129.5 is taken. The 0 and the 130 are both passed over.
  EXPECT_EQ(m.cpu_temp, 129.5f);
  // With a core count of 0 the brand becomes "Processor", and an empty host name becomes
  // "Localhost".
  EXPECT_EQ(m.cpu_brand, "Processor");
  EXPECT_EQ(m.host_name, "Localhost");

  script.next.disks = {{"D:\\", {100, 50}}, {"E:\\", {10, 1}}};
  script.next.cpu_count = 4;
  script.next.host_name = "desk";
  m = collect_system_metrics_windows(state);
  // With no C: drive, the first listed disk is used. A core count of 4 lets the real brand
  // through.
  EXPECT_EQ(m.disk_name, "D:\\");
  EXPECT_EQ(m.cpu_brand, "Some CPU");
  EXPECT_EQ(m.host_name, "desk");

  script.next.disks = {};
  m = collect_system_metrics_windows(state);
  // With no disks at all, the name is "/" and the totals are 0.
  EXPECT_EQ(m.disk_name, "/");
  EXPECT_EQ(m.disk_total_gb, 0.0f);
}

TEST(WindowsHardware, GpuFromNvidiaSmiElseTheAdapterNameFoundOnce) {
  struct Step {
    util::ProcessResult nvidia;
    std::string expected_name;
    std::optional<float> usage;
    std::optional<uint64_t> vram_total;
  };
  // Each row: what nvidia-smi answers at one sample, what the sample shows.
  const std::vector<Step> steps = {
      {exited(0, "GeForce RTX 3060, 35, 1200, 12288, 51\n"), "GeForce RTX 3060", 35.0f, 12288},
      {exited(0, "GeForce RTX 3060, [N/A], 1200, 12288, 51\r\n"), "GeForce RTX 3060", std::nullopt,
       12288},
      {exited(0, "GeForce, 1, 2, 3\n"), "Radeon Pro", std::nullopt, std::nullopt},  // four fields
      {exited(0, "GeForce, 1, 2, 3, 4\n"), "GeForce", 1.0f, 3},                     // still tried
      {failed_to_start("not found"), "Radeon Pro", std::nullopt, std::nullopt},
  };
  // The runner reads this index by reference, so the loop variable chooses the answer nvidia-smi
  // gives at each sample.
  size_t step = 0;
  int powershell_runs = 0;
  FakeRunner runner([&](const std::vector<std::string>& argv) {
    if (argv[0] == test::kSystemPowerShell) {
      ++powershell_runs;
      EXPECT_EQ(argv,
                (std::vector<std::string>{
                    test::kSystemPowerShell, "-NoProfile", "-NonInteractive", "-Command",
                    "Get-CimInstance Win32_VideoController | Select-Object -ExpandProperty Name"}));
      // Blank and whitespace-only lines are skipped and the spaces around a name are trimmed. Only
      // the first adapter, "Radeon Pro", is used.
      return exited(0, "\r\n   \r\n  Radeon Pro  \r\nSecond Adapter\r\n");
    }
    EXPECT_EQ(argv.at(1),
              "--query-gpu=name,utilization.gpu,memory.used,memory.total,temperature.gpu");
    // at() throws once step reaches steps.size(), which is the value of step during the final
    // collect below. That collect must not start nvidia-smi.
    return steps.at(step).nvidia;
  });
  WindowsHardwareState state;
  state.runner = &runner;
  Scripted script;
  script.install(state);
  start_windows_hardware_state(state);
  // Output with four fields, or with "[N/A]", does not stop nvidia-smi from being tried at the
  // next sample. Only a failure to start does.
  for (; step < steps.size(); ++step) {
    const auto m = collect_system_metrics_windows(state);
    EXPECT_EQ(m.gpu.name, steps[step].expected_name) << step;
    EXPECT_EQ(m.gpu.usage, steps[step].usage) << step;
    EXPECT_EQ(m.gpu.vram_total_mb, steps[step].vram_total) << step;
  }
  // Once nvidia-smi failed it is never run again.
  const size_t calls = runner.calls.size();
  EXPECT_EQ(collect_system_metrics_windows(state).gpu.name, "Radeon Pro");
  EXPECT_EQ(runner.calls.size(), calls);
  // Over six samples, PowerShell was asked once, so the adapter name is kept after the first
  // lookup.
  EXPECT_EQ(powershell_runs, 1);
}

TEST(WindowsHardware, AFailingOrSilentPowerShellGivesIntegratedGraphics) {
  // The answers are a failure to start, a nonzero exit printing only a header, and a zero exit
  // printing only whitespace. Each one gives the fallback name.
  for (const auto& answer : {failed_to_start("no"), exited(1, "Name\r\n"), exited(0, " \r\n")}) {
    FakeRunner runner([&](const std::vector<std::string>& argv) {
      // nvidia-smi always fails, so the adapter name alone decides the result.
      return argv[0] == test::kSystemPowerShell ? answer : failed_to_start("no");
    });
    WindowsHardwareState state;
    state.runner = &runner;
    Scripted script;
    script.install(state);
    start_windows_hardware_state(state);
    EXPECT_EQ(collect_system_metrics_windows(state).gpu.name, "Integrated Graphics");
  }
}

}  // namespace
}  // namespace peloryx::windows
