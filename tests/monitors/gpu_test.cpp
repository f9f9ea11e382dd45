/*
 * Tests GPU sampling by scripting what each external program returns. FakeRunner answers
 * nvidia-smi and lspci from per-program queues and counts every run. The tests run sample_gpu
 * three times in a row to check the fields it gives and what its GpuProbe remembers: whether
 * nvidia-smi works, and whether a program is run again. Further tests check the lspci parser and
 * the fallback to driver names read from a drm folder under the environment root. A last test puts
 * shell scripts first on PATH so the system runner really starts them, and counts their runs in a
 * log file.
 */
#include "monitors/gpu.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <deque>
#include <map>

#include "hardware_fixture.hpp"
#include "monitors/hardware_state.hpp"
#include "support/temp_home.hpp"

namespace peloryx::monitors {
namespace {

using Outcome = util::ProcessResult::Outcome;

// Builds the result of a program that ran to its end, with the given exit status and standard
// output.
util::ProcessResult exited(int status, std::string out) {
  util::ProcessResult r;
  r.outcome = Outcome::Exited;
  r.exit_status = status;
  r.out = std::move(out);
  return r;
}

// Builds a result that carries only an outcome, for programs that failed to start or ran out of
// time.
util::ProcessResult outcome(Outcome o) {
  util::ProcessResult r;
  r.outcome = o;
  return r;
}

// Answers each program from a script of results; counts the runs.
class FakeRunner final : public util::ProcessRunner {
 public:
  // Holds the results still to give for each program, keyed by argv[0]; the last result in a queue
  // is never removed, so it answers every later call.
  std::map<std::string, std::deque<util::ProcessResult>> answers;
  // Counts runs per program name, including runs that had no scripted answer.
  std::map<std::string, int> runs;
  // Records every argv in call order, so a test can check the exact command line.
  std::vector<std::vector<std::string>> calls;

  util::ProcessResult run(const std::vector<std::string>& argv,
                          const util::ProcessOptions& options) override {
    calls.push_back(argv);
    // Fails the test if a program is started with no positive time limit.
    EXPECT_GT(options.timeout.count(), 0) << "every program has a time limit";
    ++runs[argv.at(0)];
    auto& queue = answers[argv.at(0)];
    // operator[] on the line above creates an empty queue for a name that was never scripted, so
    // such a program looks as if it failed to start.
    if (queue.empty()) return outcome(Outcome::FailedToStart);
    util::ProcessResult r = queue.front();
    // Example: a single scripted nvidia-smi result answers all three samples in a case, giving
    // three runs and three identical outputs.
    if (queue.size() > 1) queue.pop_front();
    return r;
  }
};

// These are the fields expected whenever the Intel lspci line is the source: only the name is set,
// and every reading is null.
const GpuFields kIntel{"Intel Corporation UHD Graphics 620 (rev 07)", {}, {}, {}, {}};
const char* kIntelLspci =
    "00:00.0 Host bridge: Intel Corporation Xeon E3-1200 v6/7th Gen Core Processor Host Bridge\n"
    "00:02.0 VGA compatible controller: Intel Corporation UHD Graphics 620 (rev 07)\n";

TEST(GpuSample, ProgramScriptsGiveTheFieldsAndTheProbeState) {
  struct Case {
    const char* what;
    std::vector<util::ProcessResult> smi;
    std::vector<util::ProcessResult> lspci;
    GpuFields first;
    std::optional<bool> smi_ok;
    // Runs counted over three samples. For example, "tool missing" gives 1 and 1: a failed
    // nvidia-smi is not tried again, and the lspci name found the first time is reused.
    int smi_runs_after_three, lspci_runs_after_three;
  };
  const Case cases[] = {
      {"two GPUs: the first line counts",
       {exited(
           0,
           "NVIDIA GeForce RTX 3080, 35, 2048, 10240, 61\nNVIDIA GeForce GTX 1060, 1, 2, 3, 4\n")},
       {},
       {"NVIDIA GeForce RTX 3080", 35.0f, 2048u, 10240u, 61.0f},
       true,
       3,
       0},
      {"[N/A] fields are null, signs and CRLF accepted",
       {exited(0, "Tesla T4 , [N/A], +100, 15360 ,[N/A]\r\n")},
       {},
       {"Tesla T4", std::nullopt, 100u, 15360u, std::nullopt},
       true,
       3,
       0},
      {"extra fields ignored, negative memory null",
       {exited(0, "A100,0.5,-1,40960,33.5,extra")},
       {},
       {"A100", 0.5f, std::nullopt, 40960u, 33.5f},
       true,
       3,
       0},
      {"fewer than five fields: fallback name, tool kept",
       {exited(0, "GPU X, 10, 20\n")},
       {exited(0, kIntelLspci)},
       kIntel,
       true,
       3,
       1},
      {"empty output: fallback name, tool kept",
       {exited(0, "")},
       {exited(0, kIntelLspci)},
       kIntel,
       true,
       3,
       1},
      {"tool missing: never again", {}, {exited(0, kIntelLspci)}, kIntel, false, 1, 1},
      {"tool fails",
       {exited(9, "NVIDIA-SMI has failed")},
       {exited(0, kIntelLspci)},
       kIntel,
       false,
       1,
       1},
      {"tool hangs past its limit",
       {outcome(Outcome::TimedOut)},
       {exited(0, kIntelLspci)},
       kIntel,
       false,
       1,
       1},
      {"nothing at all", {}, {}, {"Integrated Graphics", {}, {}, {}, {}}, false, 1, 1},
  };
  for (const Case& c : cases) {
    peloryx::testing::TempHome home;
    FakeRunner runner;
    runner.answers["nvidia-smi"] = {c.smi.begin(), c.smi.end()};
    runner.answers["lspci"] = {c.lspci.begin(), c.lspci.end()};
    GpuProbe probe;
    // The root points at a folder the test never creates, so no drm entries exist and, with
    // nothing else, the name falls back to "Integrated Graphics".
    const GpuEnvironment env{&runner, home.root() + "/empty", std::chrono::milliseconds(3000)};
    EXPECT_EQ(sample_gpu(probe, env), c.first) << c.what;
    EXPECT_EQ(probe.nvidia_smi_ok, c.smi_ok) << c.what;
    // The second sample only adds to the run counts. The third must give the same fields as the
    // first, so the remembered probe state leaves the result unchanged.
    sample_gpu(probe, env);
    EXPECT_EQ(sample_gpu(probe, env), c.first) << c.what;
    EXPECT_EQ(runner.runs["nvidia-smi"], c.smi_runs_after_three) << c.what;
    EXPECT_EQ(runner.runs["lspci"], c.lspci_runs_after_three) << c.what;
  }
}

TEST(GpuSample, NvidiaSmiIsAskedForTheFiveFieldsWithoutHeader) {
  FakeRunner runner;
  GpuProbe probe;
  // No answers are scripted, so nvidia-smi fails to start; only the first recorded call is
  // checked.
  sample_gpu(probe, {&runner, "/nonexistent", std::chrono::milliseconds(3000)});
  ASSERT_FALSE(runner.calls.empty());
  EXPECT_EQ(
      runner.calls[0],
      (std::vector<std::string>{
          "nvidia-smi", "--query-gpu=name,utilization.gpu,memory.used,memory.total,temperature.gpu",
          "--format=csv,noheader,nounits"}));
}

TEST(GpuFallback, LspciListings) {
  struct Case {
    const char* what;
    std::string listing;
    std::optional<std::string> name;
  };
  // The name is the text after the colon that follows the display class, cut again at any further
  // ": ", with a trailing CR dropped. Only the first class line that has a separator counts: if
  // that text is blank there is no name, even when a later line has one.
  const Case cases[] = {
      {"VGA line", kIntelLspci, "Intel Corporation UHD Graphics 620 (rev 07)"},
      {"3D controller, second separator cuts",
       "01:00.0 3D controller: NVIDIA Corporation: GA107M [GeForce RTX 3050 Mobile] (rev a1)\r\n",
       "GA107M [GeForce RTX 3050 Mobile] (rev a1)"},
      {"Display controller", "00:01.0 Display controller: Red Hat, Inc. Virtio GPU (rev 01)",
       "Red Hat, Inc. Virtio GPU (rev 01)"},
      {"first matching line empty: no later line",
       "00:02.0 VGA compatible controller:   \n01:00.0 VGA compatible controller: Later GPU\n",
       std::nullopt},
      {"marker without separator skipped",
       "00:02.0 VGA compatible controller\n01:00.0 VGA compatible controller: Next\n", "Next"},
      {"no display controller", "00:1f.3 Audio device: Intel Corporation Device\n", std::nullopt},
      {"invalid bytes replaced", "00:02.0 VGA compatible controller: Caf\xe9 GPU\n",
       "Caf\xef\xbf\xbd GPU"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_lspci(c.listing), c.name) << c.what;
}

// Known drivers map to vendor names; any other driver becomes "GPU (driver)".
TEST(GpuFallback, DrmDriversWhenLspciGivesNothing) {
  EXPECT_EQ(gpu_name_for_driver("i915"), "Intel Graphics");
  EXPECT_EQ(gpu_name_for_driver("xe"), "Intel Graphics");
  EXPECT_EQ(gpu_name_for_driver("amdgpu"), "AMD Radeon Graphics");
  EXPECT_EQ(gpu_name_for_driver("radeon"), "AMD Radeon Graphics");
  EXPECT_EQ(gpu_name_for_driver("nouveau"), "NVIDIA Graphics");
  EXPECT_EQ(gpu_name_for_driver("nvidia"), "NVIDIA Graphics");
  EXPECT_EQ(gpu_name_for_driver("virtio_gpu"), "GPU (virtio_gpu)");

  peloryx::testing::TempHome home;
  const std::string root = home.root() + "/machine";
  const std::string drm = root + "/sys/class/drm";
  FakeRunner runner;
  runner.answers["lspci"] = {exited(0, "00:1f.3 Audio device: Intel\n")};
  const GpuEnvironment env{&runner, root, std::chrono::milliseconds(3000)};

  // Here lspci lists no display device and the drm folder does not exist yet, so the default name
  // comes back.
  EXPECT_EQ(find_fallback_gpu_name(env), "Integrated Graphics") << "no drm folder";
  // Each of these three entries is passed over: a plain file, a uevent with no DRIVER line, and a
  // DRIVER value that is not valid text.
  peloryx::testing::write_file(drm + "/version", "drm 1.1.0\n");  // a plain file
  peloryx::testing::write_file(drm + "/card0-HDMI-A-1/device/uevent",
                               "MAJOR=226\n");  // no driver line
  peloryx::testing::write_file(drm + "/renderD128/device/uevent", "DRIVER=\xff\n");  // not text
  EXPECT_EQ(find_fallback_gpu_name(env), "Integrated Graphics") << "entries without a driver";
  // The DRIVER line is found after a CRLF-ended line and before further keys.
  peloryx::testing::write_file(drm + "/card0/device/uevent",
                               "PCI_ID=1002:73DF\r\nDRIVER=amdgpu\nMODALIAS=x\n");
  EXPECT_EQ(find_fallback_gpu_name(env), "AMD Radeon Graphics");
  // This listing does contain a VGA line, but lspci exited with status 1, so the listing is
  // ignored and the drm driver still decides the name.
  runner.answers["lspci"] = {exited(1, kIntelLspci)};
  EXPECT_EQ(find_fallback_gpu_name(env), "AMD Radeon Graphics") << "a failed lspci is not read";
}

// Real programs: fake nvidia-smi and lspci scripts first on PATH.
TEST(GpuPrograms, FailingNvidiaSmiRunsOnceAndLspciOncePerProcess) {
  peloryx::testing::TempHome home;
  const std::string bin = home.root() + "/bin";
  const std::string log = home.root() + "/runs.log";
  // The script appends its name to the log, writes to stderr and exits with status 6, so
  // nvidia-smi counts as failed.
  peloryx::testing::write_file(bin + "/nvidia-smi", "#!/bin/sh\necho nvidia-smi >> '" + log +
                                                        "'\necho 'no devices' >&2\nexit 6\n");
  // The script appends its name to the log and prints the Intel listing verbatim.
  peloryx::testing::write_file(
      bin + "/lspci",
      "#!/bin/sh\necho lspci >> '" + log + "'\nprintf '%s' '" + std::string(kIntelLspci) + "'\n");
  ::chmod((bin + "/nvidia-smi").c_str(), 0755);
  ::chmod((bin + "/lspci").c_str(), 0755);
  const char* path = std::getenv("PATH");
  // The fake scripts come first on PATH; if PATH is unset, /usr/bin:/bin is used after them.
  peloryx::testing::ScopedEnv env("PATH", bin + ":" + (path ? path : "/usr/bin:/bin"));

  testing_support::FakeMachine machine;
  HardwareSources sources = machine.sources();
  // Replaces the fixture's counting runner, so the scripts on PATH are really executed.
  sources.runner = &util::system_process_runner();
  auto state = make_hardware_state(sources);
  // Before any hardware sample the on-demand sample gives the plain default name "GPU".
  EXPECT_EQ(sample_on_demand(*state).gpu.name, "GPU") << "before any probe; no program on demand";
  for (int i = 0; i < 3; ++i) {
    // Each round moves the fake clock 2 s forward, so every sample_hardware call comes at a later
    // time.
    machine.now += std::chrono::seconds(2);
    EXPECT_EQ(sample_hardware(*state).gpu, kIntel);
    EXPECT_EQ(sample_on_demand(*state).gpu, kIntel);
  }
  // Across three rounds the log shows exactly one nvidia-smi run and one lspci run.
  EXPECT_EQ(peloryx::testing::read_file(log), "nvidia-smi\nlspci\n");
  EXPECT_EQ(state->probe.nvidia_smi_ok, false);
  // The probe keeps the lspci name, which is what the later samples report.
  EXPECT_EQ(state->probe.lspci_cache, kIntel.name);
}

}  // namespace
}  // namespace peloryx::monitors
