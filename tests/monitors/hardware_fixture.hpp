/*
 * Fakes a machine for hardware-sampler tests. FakeMachine writes proc, sys and etc files under a
 * temporary root and hands out HardwareSources whose clock, disk-space and host-name callbacks
 * read its own fields. A test can therefore rewrite files, move now, or edit disks and host
 * between samples, and the next sample sees the change. Program runs go to NoProgramsRunner, which
 * only counts them. The sample helper holds the state's mutex around collect_system_metrics.
 */
#pragma once
// A fake machine for the hardware sampler: a proc/sys/etc tree under a
// temporary home, a clock the test moves, disks and host name by hand.
#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "monitors/hardware_state.hpp"
#include "support/temp_home.hpp"

namespace peloryx::monitors::testing_support {

// A runner that must never be called (for samples without programs).
class NoProgramsRunner final : public util::ProcessRunner {
 public:
  // Tests assert this stays 0; run hands back a default-constructed result.
  int calls = 0;
  util::ProcessResult run(const std::vector<std::string>&, const util::ProcessOptions&) override {
    ++calls;
    return {};
  }
};

struct FakeMachine {
  peloryx::testing::TempHome home;
  std::string root = home.root() + "/machine";
  // The clock starts an hour after its epoch, so moving it back a few seconds stays valid.
  SteadyClock::time_point now = SteadyClock::time_point{} + std::chrono::hours(1);
  std::map<std::string, DiskSpace> disks;
  // The length of 11 keeps the bytes after the embedded NUL, so the sampler must cut the name at
  // the NUL to get "studio".
  std::optional<std::string> host = std::string("studio\0junk", 11);
  NoProgramsRunner runner;

  FakeMachine() {
    // The baseline snapshot: busy 200 (user 100 + system 100) out of a total of 1000, with two
    // per-CPU lines.
    write("/proc/stat",
          "cpu  100 0 100 800 0 0 0 0 0 0\ncpu0 50 0 50 400 0 0 0 0\ncpu1 50 0 50 400 0 0 0 0\n");
    write("/proc/cpuinfo",
          "processor\t: 0\nmodel name\t:  Fake CPU 9000  \ncpu MHz\t\t: 2400.750\n\n"
          "processor\t: 1\nmodel name\t: Other\ncpu MHz\t\t: 999\n");
    // The 8 GiB total and 2 GiB available give 6 GiB used; MemFree is not what the figure is based
    // on.
    write("/proc/meminfo",
          "MemTotal:       8388608 kB\nMemFree:  1 kB\nMemAvailable:   2097152 kB\n");
    write("/proc/self/mounts", "/dev/sda1 / ext4 rw 0 0\nproc /proc proc rw 0 0\n");
    write("/proc/net/dev", net_dev({}));
    write("/proc/uptime", "12345.67 999.00\n");
    write("/etc/os-release", "PRETTY_NAME=\"Fake OS 1\"\nNAME=\"Fake OS\"\n");
    // The root disk has 100 GiB in total and 25 GiB available, so 75 GiB counts as used.
    disks["/"] = {100ull << 30, 25ull << 30};
  }

  void write(const std::string& path, const std::string& text) const {
    peloryx::testing::write_file(root + path, text);
  }

  // Builds /proc/net/dev text: the two header lines, then one row per interface with receive bytes
  // in the first column and transmit bytes in the ninth.
  static std::string net_dev(const std::map<std::string, std::pair<uint64_t, uint64_t>>& counters) {
    std::string text =
        "Inter-|   Receive                                                |  Transmit\n"
        " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs "
        "drop fifo "
        "colls carrier compressed\n";
    for (const auto& [name, c] : counters) {
      text += "  " + name + ": " + std::to_string(c.first) + " 1 0 0 0 0 0 0 " +
              std::to_string(c.second) + " 1 0 0 0 0 0 0\n";
    }
    return text;
  }

  HardwareSources sources() {
    HardwareSources s;
    s.root = root;
    // The callbacks capture this, so the machine must outlive any state built from these sources;
    // later edits to now, disks and host are seen live.
    s.clock = [this] { return now; };
    // A mount point missing from disks counts as one that cannot be measured.
    s.disk_space = [this](const std::string& mp) -> std::optional<DiskSpace> {
      const auto it = disks.find(mp);
      if (it == disks.end()) return std::nullopt;
      return it->second;
    };
    s.host_name = [this] { return host; };
    s.runner = &runner;
    return s;
  }

  std::shared_ptr<HardwareState> state() { return make_hardware_state(sources()); }
};

// One sample as the command takes it, on the locked state.
inline SystemMetrics sample(HardwareState& state) {
  std::lock_guard lock(state.mutex);
  return collect_system_metrics(state);
}

}  // namespace peloryx::monitors::testing_support
