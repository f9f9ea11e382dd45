/*
 * Tests the hardware sampling thread and the get_system_metrics command against a FakeMachine
 * whose files, clock and program runner each test sets up. The thread tests build a HardwareState
 * from the machine's sources, run a HardwareSampler with a short interval, and feed its payloads
 * into a Recorder. They then check the payloads, the failure line on stderr and how quickly the
 * sampler stops. The command tests install the hardware module into a CommandTable, put the
 * machine's state into the shared AppState in SetUp, and call the command synchronously. The last
 * test also runs the module's registered background task and waits for its event.
 */
#include "monitors/hardware_sampler.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "core/command_table.hpp"
#include "core/events.hpp"
#include "core/services.hpp"
#include "hardware_fixture.hpp"
#include "monitors/module.hpp"
#include "support/recording_sink.hpp"
#include "support/wait.hpp"

namespace peloryx::monitors {
namespace {

using namespace std::chrono_literals;
using testing_support::FakeMachine;

// Collects payloads from any thread; waits with a limit.
class Recorder {
 public:
  void add(const Json& payload) {
    std::lock_guard lock(m_mutex);
    m_payloads.push_back(payload);
    m_cv.notify_all();
  }
  // Returns whatever has arrived when the limit runs out, which may be fewer than count, so
  // callers must check the size before indexing.
  std::vector<Json> wait_for(size_t count, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(m_mutex);
    // The predicate also covers spurious wakeups; the copy is taken while the lock is still held.
    m_cv.wait_for(lock, limit, [&] { return m_payloads.size() >= count; });
    return m_payloads;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::vector<Json> m_payloads;
};

// A sample that throws is a fault: reported through the program's one
// report of unexpected failures, once, and the thread goes on.
TEST(HardwareThread, EmitsEachIntervalAndReportsASampleThatThrows) {
  FakeMachine machine;
  machine.write("/proc/self/mounts", "/dev/sda1 / ext4 rw 0 0\n");
  // The counter is shared between the test and the wrapping lambda; fetch_sub returns the old
  // value, so a start of 1 throws once and later reads take it below zero.
  auto failures = std::make_shared<std::atomic<int>>(1);
  HardwareSources sources = machine.sources();
  auto disks = sources.disk_space;
  sources.disk_space = [disks, failures](const std::string& mp) {
    if (failures->fetch_sub(1) > 0) throw std::runtime_error("disk gone mid-read");
    return disks(mp);
  };
  // fetch_sub on 0 returns 0, which is not above 0, so the initial read inside make_hardware_state
  // passes through.
  failures->store(0);  // the state's first refresh reads fine
  auto state = make_hardware_state(sources);
  failures->store(1);  // the first thread sample throws
  Recorder recorder;
  ::testing::internal::CaptureStderr();
  {
    // The sampler lives in its own block so that its destructor stops the thread before stderr is
    // read.
    HardwareSampler sampler(state, 20ms, [&](const Json& j) { recorder.add(j); });
    const auto payloads = recorder.wait_for(2);
    EXPECT_GE(payloads.size(), 2u) << "the thread goes on after a failed sample";
    if (payloads.size() >= 2) {
      EXPECT_EQ(payloads[0].size(), 22u);
      // The "/" comes from the one mount line written above.
      EXPECT_EQ(payloads[0]["diskName"], "/");
      EXPECT_EQ(payloads[0]["osName"], "Fake OS");
    }
  }
  // A single line is expected, which shows the thrown sample was reported exactly once.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[Peloryx] Sampel perangkat keras gagal: disk gone mid-read\n");
  EXPECT_LE(failures->load(), 0);
  EXPECT_EQ(machine.runner.calls, 2) << "GPU probed at start: nvidia-smi once, then lspci once";
  EXPECT_EQ(latest_metrics(*state).gpu.name, "Integrated Graphics");
}

TEST(HardwareThread, StopsAtOnceDuringItsSleep) {
  FakeMachine machine;
  auto state = machine.state();
  const auto start = std::chrono::steady_clock::now();
  {
    // With a one-hour interval, leaving the block only returns within 5 s if the destructor wakes
    // the thread out of its sleep.
    HardwareSampler sampler(state, 1h, [](const Json&) {});
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

class SystemMetricsCommand : public ::testing::Test {
 protected:
  FakeMachine machine;
  std::shared_ptr<core::AppState> app = std::make_shared<core::AppState>();
  core::CommandTable table{app, 1, 1};
  core::Services services;

  void SetUp() override {
    // The registry only lives through install_hardware; SetUp installs the module first and then
    // gives the app a state.
    core::Registry registry{table, services};
    install_hardware(registry);
    app->set_part(machine.state());
  }
  Json call() {
    const core::CommandResult r = table.invoke_sync("get_system_metrics", Json::object());
    EXPECT_TRUE(r.ok) << r.error;
    return r.value;
  }
};

TEST_F(SystemMetricsCommand, TakesAFreshSampleWithoutStartingPrograms) {
  machine.now += 2s;
  const Json j = call();
  EXPECT_EQ(j.size(), 22u);
  EXPECT_EQ(j["hostName"], "studio");
  EXPECT_EQ(j["gpuName"], "GPU");
  machine.write("/etc/os-release", "NAME=Fresh\n");
  machine.now += 2s;
  EXPECT_EQ(call()["osName"], "Fresh") << "not cached";
  // Two calls and an os-release edit still leave the runner at zero, so the command reads files
  // only and never probes programs.
  EXPECT_EQ(machine.runner.calls, 0);
}

TEST_F(SystemMetricsCommand, AnswersTheLatestSampleWhileTheSamplerIsBusy) {
  machine.now += 2s;
  const Json first = call();
  machine.write("/etc/os-release", "NAME=Changed\n");
  // While this lock is held, the command returns the previous sample instead of blocking, so the
  // os-release edit stays hidden until unlock.
  std::unique_lock busy(app->part<HardwareState>()->mutex);  // the thread mid-sample
  EXPECT_EQ(call(), first);
  busy.unlock();
  EXPECT_EQ(call()["osName"], "Changed");
  // Once there is no HardwareState part, the command answers the default metrics rather than
  // failing.
  app->set_part<HardwareState>(nullptr);
  EXPECT_EQ(call(), to_json(build_default_metrics()));
}

TEST_F(SystemMetricsCommand, TheBackgroundTaskSendsHardwareMetricsEvents) {
  std::vector<Json> payloads;
  {
    testing::ScopedRecordingSink sink;
    // install_hardware registered exactly one background task, which is called here directly with
    // the app and table.
    ASSERT_EQ(services.background_tasks.size(), 1u);
    services.background_tasks[0](core::SetupContext{app, &table});
    testing::eventually([&] { return !sink->of(kHardwareMetricsEvent).empty(); }, 60s);
    payloads = sink->of(kHardwareMetricsEvent);
  }
  ASSERT_EQ(payloads.size(), 1u);
  EXPECT_EQ(payloads[0]["osName"], "Fake OS");
}

}  // namespace
}  // namespace peloryx::monitors
