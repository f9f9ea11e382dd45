// One prayer-time computation and one scheduler cycle over a real database.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "core/events.hpp"
#include "core/schema.hpp"
#include "core/settings.hpp"
#include "reminders/prayer_times.hpp"
#include "reminders/scheduler.hpp"
#include "reminders/todo_daily.hpp"

namespace {

using namespace peloryx;

// The moment moves on 60 seconds each iteration, so no two calls compute times for the same
// instant; the place and the 7.0 offset stay fixed.
void BM_ComputePrayerTimes(benchmark::State& state) {
  int64_t t = 1750464000;  // 2025-06-21
  for (auto _ : state) {
    benchmark::DoNotOptimize(reminders::compute_prayer_times_at(-6.2088, 106.8456, 7.0, t));
    t += 60;
  }
}
BENCHMARK(BM_ComputePrayerTimes);

// Discards every event; DoNotOptimize keeps the payload from being optimised away.
class NullSink : public core::EventSink {
 public:
  void emit(std::string_view, const Json& payload) override { benchmark::DoNotOptimize(payload); }
};

void BM_SchedulerCycle(benchmark::State& state) {
  std::string pattern = (std::filesystem::temp_directory_path() / "peloryx-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  const std::filesystem::path dir = pattern;
  core::OpenedDatabase opened = core::open_app_database((dir / "peloryx.db").string());
  core::seed_defaults(opened.db);
  reminders::add_welcome_todos(opened.db);
  auto db = std::make_shared<core::SharedDatabase>(std::move(opened.db));
  // Installed process-wide for the run and cleared again after the loop, so scheduler events go
  // nowhere.
  core::set_event_sink(std::make_shared<NullSink>());

  reminders::SchedulerOptions options;
  std::time_t now = 1750464000 + 3 * 3600;
  // The clock reads now by reference; the loop adds 30 seconds per cycle, so the scheduler sees
  // time pass, starting 3 hours after the prayer benchmark's moment.
  options.clock = [&now] { return now; };
  // Sound playback always reports success without playing anything.
  options.play = [](reminders::SoundKind, unsigned) {
    return reminders::PlaySoundResult{true, "bench"};
  };
  reminders::ReminderScheduler scheduler(db, options);
  for (auto _ : state) {
    scheduler.run_cycle();
    now += 30;
  }
  core::set_event_sink(nullptr);
  db.reset();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_SchedulerCycle);

}  // namespace
