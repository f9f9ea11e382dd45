/*
 * Tests the hardware sampler against FakeMachine trees. States are built with make_hardware_state,
 * which takes the starting CPU and network snapshots. The tests then rewrite kernel files and move
 * the fake clock, and each sample computes its rates from the change. Other tests cover the pure
 * readers and parsers: sensors, virtual interfaces, mounts, release files and host names. They
 * also check the JSON record's defaults, key order and handling of non-finite values. The last two
 * tests run on the real host; one forks a child into a private mount namespace to check that kept
 * kernel tables follow new mounts.
 */
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <thread>

#include "hardware_fixture.hpp"
#include "monitors/hardware_readers.hpp"
#include "monitors/hardware_state.hpp"
#include "support/contract_records.hpp"

namespace peloryx::monitors {
namespace {

using namespace std::chrono_literals;
using testing_support::FakeMachine;
using testing_support::sample;

TEST(HardwareCpu, UsageComesFromTwoStatSnapshotsSpacedByTheClock) {
  struct Case {
    const char* what;
    const char* stat_after;
    std::chrono::milliseconds after;
    float usage;
  };
  // In the iowait case, busy is user+system+irq+steal = 300 and idle is idle+iowait = 1200. Busy
  // rose by 100 out of a total rise of 500, giving 20 %. Counters that fall, or a total that does
  // not change, give 0.
  const Case cases[] = {
      // busy 200 -> 500, total 1000 -> 1500: 300 of 500.
      {"normal", "cpu  300 0 200 1000 0 0 0 0\ncpu0 1 1 1 1\n", 2000ms, 60.0f},
      // iowait counts as idle, steal and irq as busy.
      {"iowait idle, steal busy", "cpu  100 0 100 1100 100 50 0 50\n", 2000ms, 20.0f},
      {"counters went down", "cpu  10 0 10 80 0 0 0 0\n", 2000ms, 0.0f},
      {"nothing elapsed on the counters", "cpu  100 0 100 800 0 0 0 0\n", 2000ms, 0.0f},
      // Too close to the previous refresh: the figure is not re-read.
      {"closer than 0.2 s", "cpu  300 0 200 1000 0 0 0 0\n", 50ms, 0.0f},
  };
  for (const Case& c : cases) {
    FakeMachine machine;
    // Building the state takes the first snapshot from the fixture's stat; the file is rewritten
    // and the clock moved only after that.
    auto state = machine.state();
    machine.write("/proc/stat", c.stat_after);
    machine.now += c.after;
    EXPECT_FLOAT_EQ(sample(*state).cpu_usage, c.usage) << c.what;
  }
}

TEST(HardwareCpu, BrandCoresAndClock) {
  FakeMachine machine;
  {
    auto state = machine.state();
    const SystemMetrics m = sample(*state);
    EXPECT_EQ(m.cpu_brand, "Fake CPU 9000");
    EXPECT_EQ(m.cpu_cores, 2u);
    // The cpuinfo value 2400.750 is truncated; on the next check the cpufreq value, given in kHz,
    // is divided and truncated: 3199999 becomes 3199.
    EXPECT_EQ(m.cpu_frequency_mhz, 2400u) << "cpuinfo when there is no cpufreq";
  }
  machine.write("/sys/devices/system/cpu/cpu0/cpufreq/scaling_cur_freq", "3199999\n");
  {
    auto state = machine.state();
    EXPECT_EQ(sample(*state).cpu_frequency_mhz, 3199u) << "cpufreq first";
  }
  machine.write("/proc/cpuinfo", "processor : 0\nmodel name : \xe2\x80\x83 \n");
  {
    auto state = machine.state();
    EXPECT_EQ(sample(*state).cpu_brand, "Processor") << "blank brand";
  }
  machine.write("/proc/stat", "intr 1 2 3\n");
  {
    auto state = machine.state();
    const SystemMetrics m = sample(*state);
    EXPECT_EQ(m.cpu_brand, "Processor");
    // With no cpuN lines in stat, both cores and frequency become 0, even though the cpufreq file
    // from earlier is still present.
    EXPECT_EQ(m.cpu_cores, 0u);
    EXPECT_EQ(m.cpu_frequency_mhz, 0u);
  }
}

TEST(HardwareMemory, UsedTotalAndPercentFromAvailable) {
  FakeMachine machine;
  auto state = machine.state();
  SystemMetrics m = sample(*state);
  // Worked numbers: 8388608 kB / 1024 = 8192 MB total; (8388608 − 2097152) kB = 6144 MB used; 6144
  // of 8192 is 75 %.
  EXPECT_EQ(m.ram_total_mb, 8192u);
  EXPECT_EQ(m.ram_used_mb, 6144u);
  EXPECT_FLOAT_EQ(m.ram_percent, 75.0f);
  machine.write("/proc/meminfo", "");
  m = sample(*state);
  // An empty meminfo gives a total of 0 and a percent of 0, with no division by zero.
  EXPECT_EQ(m.ram_total_mb, 0u);
  EXPECT_EQ(m.ram_percent, 0.0f);
}

TEST(HardwareNetwork, RatesOverCountedInterfaces) {
  FakeMachine machine;
  machine.write("/proc/net/dev", FakeMachine::net_dev({{"lo", {5000, 5000}},
                                                       {"eth0", {1000, 500}},
                                                       {"wlan0", {1000, 500}},
                                                       {"docker0", {7, 7}}}));
  auto state = machine.state();
  // Only eth0 and wlan0 are counted: 1000 + 1000 received and 500 + 500 sent; lo and docker0 are
  // left out.
  EXPECT_EQ(state->last_rx_bytes, 2000u);
  EXPECT_EQ(state->last_tx_bytes, 1000u);

  struct Step {
    const char* what;
    std::map<std::string, std::pair<uint64_t, uint64_t>> counters;
    std::chrono::milliseconds advance;
    float rx, tx;
  };
  // Rates are bytes per second divided by 1024. In the first step, received bytes rise 6096 − 2000
  // = 4096 over 2 s, giving 2.0, and sent bytes rise 1024, giving 0.5. Any gap under 0.1 s,
  // including a negative one, is treated as 0.1 s, so 1024 bytes give 10.0.
  const Step steps[] = {
      {"2 s, virtual ones ignored",
       {{"lo", {900000, 900000}},
        {"eth0", {5096, 1524}},
        {"wlan0", {1000, 500}},
        {"veth12ab", {1 << 30, 1}}},
       2000ms,
       2.0f,
       0.5f},
      {"rx total went down (interface gone)", {{"eth0", {6000, 3048}}}, 1000ms, 0.0f, 1.0f},
      {"the lower total is the new base", {{"eth0", {8048, 3048}}}, 1000ms, 2.0f, 0.0f},
      {"0.05 s apart counts as 0.1 s", {{"eth0", {9072, 3560}}}, 50ms, 10.0f, 5.0f},
      {"clock went backwards counts as 0.1 s", {{"eth0", {10096, 3560}}}, -5000ms, 10.0f, 0.0f},
  };
  for (const Step& s : steps) {
    machine.write("/proc/net/dev", FakeMachine::net_dev(s.counters));
    machine.now += s.advance;
    const SystemMetrics m = sample(*state);
    EXPECT_FLOAT_EQ(m.net_rx_kbps, s.rx) << s.what;
    EXPECT_FLOAT_EQ(m.net_tx_kbps, s.tx) << s.what;
  }
}

TEST(HardwareNetwork, NoCountedInterfaceAtStartGivesARateOnlyFromTheSecondSample) {
  FakeMachine machine;
  machine.write("/proc/net/dev", FakeMachine::net_dev({{"lo", {100, 100}}}));
  auto state = machine.state();
  machine.write("/proc/net/dev",
                FakeMachine::net_dev({{"lo", {100, 100}}, {"eth0", {4096, 4096}}}));
  machine.now += 2s;
  // Eth0 appears after a start with nothing counted, so this first sample reports 0 rather than a
  // rate from zero. The next one gives (8192 − 4096) / 2 s / 1024 = 2.0.
  EXPECT_EQ(sample(*state).net_rx_kbps, 0.0f);
  machine.write("/proc/net/dev", FakeMachine::net_dev({{"eth0", {8192, 4096}}}));
  machine.now += 2s;
  EXPECT_FLOAT_EQ(sample(*state).net_rx_kbps, 2.0f);
}

TEST(HardwareNetwork, VirtualInterfaceNames) {
  // Matching ignores case. "lo" counts only as the whole name, while lo0, wlo1 and bridge0 are
  // real interfaces even though they look alike.
  for (const char* name : {"lo", "LO", "Docker0", "veth12ab", "br-1a2b", "virbr0", "tun0", "tap1",
                           "wg0", "tailscale0", "myloopback", "VETHX"}) {
    EXPECT_TRUE(is_virtual_interface(name)) << name;
  }
  for (const char* name : {"lo0", "eth0", "wlan0", "enp3s0", "", "bridge0", "wlo1"}) {
    EXPECT_FALSE(is_virtual_interface(name)) << name;
  }
}

TEST(HardwareSensors, FirstCpuLikeSensorWithAPlausibleValue) {
  using S = Sensor;
  struct Case {
    const char* what;
    std::vector<Sensor> sensors;
    std::optional<float> expected;
  };
  // A reading is taken only if it is above 0 and below 130, so 0, −3, 130 and a missing value are
  // skipped and 129.5 is chosen. Sensors without a CPU-like label are never chosen, whatever their
  // value.
  const Case cases[] = {
      {"label words", {S{"acpitz", 40.0f}, S{"k10temp Tctl", 55.5f}}, 55.5f},
      {"upper case label", {S{"thinkpad CPU", 48.0f}}, 48.0f},
      {"zero, negative, 130, none skipped",
       {S{"coretemp Package id 0", 0.0f}, S{"coretemp Core 0", -3.0f}, S{"coretemp Core 1", 130.0f},
        S{"coretemp Core 2", std::nullopt}, S{"coretemp Core 3", 129.5f}},
       129.5f},
      {"nothing cpu-like", {S{"nvme Composite", 40.0f}, S{"amdgpu edge", 60.0f}}, std::nullopt},
      {"none at all", {}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(pick_cpu_temperature(c.sensors), c.expected) << c.what;
}

// Folders and temperature inputs are ordered by numeric index, so hwmon2 comes before hwmon10 and
// temp2 before temp10. A label is the chip name plus the temperature label when there is one, and
// millidegrees are divided by 1000. An unreadable input stays in the list with no value.
TEST(HardwareSensors, HwmonTreeInIndexOrderWithLabels) {
  FakeMachine machine;
  machine.write("/sys/class/hwmon/hwmon10/name", "coretemp\n");
  machine.write("/sys/class/hwmon/hwmon10/temp1_label", "Package id 0\n");
  machine.write("/sys/class/hwmon/hwmon10/temp1_input", "61000\n");
  machine.write("/sys/class/hwmon/hwmon2/name", "acpitz\n");
  machine.write("/sys/class/hwmon/hwmon2/temp2_input", "garbage\n");
  machine.write("/sys/class/hwmon/hwmon2/temp10_input", "45000\n");
  const auto sensors = read_hwmon_sensors(machine.root);
  ASSERT_EQ(sensors.size(), 3u);
  EXPECT_EQ(sensors[0].label, "acpitz");
  EXPECT_EQ(sensors[0].celsius, std::nullopt);
  EXPECT_EQ(sensors[1].celsius, 45.0f);
  EXPECT_EQ(sensors[2].label, "coretemp Package id 0");
  auto state = machine.state();
  EXPECT_EQ(sample(*state).cpu_temp, 61.0f);
}

TEST(HardwareDisk, RootPreferredElseFirstElseNone) {
  struct Case {
    const char* what;
    const char* mounts;
    std::map<std::string, DiskSpace> space;
    std::string name;
    float used_gb, total_gb, percent;
  };
  // Sizes are in GiB, and used = total − available: the overlay case gives 40 − 30 = 10, or 25 %.
  // Octal escapes in mount points are decoded, tmpfs and pseudo or network file systems are
  // skipped, available above total gives 0 used, and having no usable disk gives "/" with zeros.
  const Case cases[] = {
      {"removable first, / second",
       "/dev/sdb1 /media/usb vfat rw 0 0\n/dev/sda1 / ext4 rw 0 0\n",
       {{"/media/usb", {8ull << 30, 8ull << 30}}, {"/", {100ull << 30, 25ull << 30}}},
       "/",
       75,
       100,
       75},
      {"container overlay root",
       "overlay / overlay rw 0 0\nproc /proc proc rw 0 0\n/dev/sda1 /etc/hosts ext4 rw 0 0\n",
       {{"/", {40ull << 30, 30ull << 30}}, {"/etc/hosts", {1ull << 40, 1}}},
       "/",
       10,
       40,
       25},
      {"no root: the first, name decoded",
       "tmpfs /tmp tmpfs rw 0 0\n/dev/sdc1 /mnt/my\\040data ext4 rw 0 0\n/dev/sdd1 /srv xfs rw 0 "
       "0\n",
       {{"/mnt/my data", {2ull << 30, 1ull << 30}}, {"/srv", {1, 1}}},
       "/mnt/my data",
       1,
       2,
       50},
      {"root that cannot be measured is gone",
       "/dev/sda1 / ext4 rw 0 0\n/dev/sdb1 /home ext4 rw 0 0\n",
       {{"/home", {4ull << 30, 1ull << 30}}},
       "/home",
       3,
       4,
       75},
      {"available above total",
       "/dev/sda1 / ext4 rw 0 0\n",
       {{"/", {1ull << 30, 2ull << 30}}},
       "/",
       0,
       1,
       0},
      {"network and pseudo file systems only",
       "proc /proc proc rw 0 0\nserver:/x /net nfs4 rw 0 0\nsysfs /sys sysfs rw 0 0\n",
       {{"/net", {1ull << 30, 0}}},
       "/",
       0,
       0,
       0},
      {"no mounts table", "", {}, "/", 0, 0, 0},
  };
  for (const Case& c : cases) {
    FakeMachine machine;
    machine.write("/proc/self/mounts", c.mounts);
    machine.disks = c.space;
    auto state = machine.state();
    const SystemMetrics m = sample(*state);
    EXPECT_EQ(m.disk_name, c.name) << c.what;
    EXPECT_FLOAT_EQ(m.disk_used_gb, c.used_gb) << c.what;
    EXPECT_FLOAT_EQ(m.disk_total_gb, c.total_gb) << c.what;
    EXPECT_FLOAT_EQ(m.disk_percent, c.percent) << c.what;
  }
}

TEST(HardwareIdentity, OsNameFromTheReleaseFiles) {
  using O = std::optional<std::string>;
  struct Case {
    const char* what;
    O os_release, lsb_release;
    std::string expected;
  };
  // The first NAME= line wins: quotes anywhere are removed, blanks kept and CR dropped, and an
  // empty value is still used. Without a readable NAME, DISTRIB_ID from lsb-release is used, and
  // without that, "linux".
  const Case cases[] = {
      {"quoted", O("PRETTY_NAME=\"Debian GNU/Linux 12\"\nNAME=\"Debian GNU/Linux\"\n"), O(),
       "Debian GNU/Linux"},
      {"bare, CRLF", O("ID=arch\r\nNAME=Arch Linux\r\n"), O(), "Arch Linux"},
      {"inner quotes removed, blanks kept", O("NAME= \"Fancy\"OS \n"), O(), " FancyOS "},
      {"first NAME= line", O("NAME=One\nNAME=Two\n"), O(), "One"},
      {"no NAME line: lsb", O("PRETTY_NAME=x\n"), O("DISTRIB_ID=\"Ubuntu\"\r\n"), "Ubuntu"},
      {"os-release missing: lsb", O(), O("DISTRIB_RELEASE=22.04\nDISTRIB_ID=Ubuntu\n"), "Ubuntu"},
      {"os-release not text: lsb", O("NAME=\xff\xfe\n"), O("DISTRIB_ID=Mint\n"), "Mint"},
      {"neither", O(), O("DISTRIB_RELEASE=1\n"), "linux"},
      {"empty name is still a name", O("NAME=\n"), O("DISTRIB_ID=x\n"), ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(os_name_from_release(c.os_release, c.lsb_release), c.expected) << c.what;

  FakeMachine machine;
  auto state = machine.state();
  EXPECT_EQ(sample(*state).os_name, "Fake OS");
  machine.write("/etc/os-release", "NAME=\"Re-read\"\n");
  EXPECT_EQ(sample(*state).os_name, "Re-read") << "read at every sample";
}

TEST(HardwareIdentity, HostNameAndUptime) {
  // The name is cut at the first NUL; bytes that are not valid text, or no bytes at all, give
  // "Localhost".
  EXPECT_EQ(host_name_from_bytes(std::string("box\0\0\0", 6)), "box");
  EXPECT_EQ(host_name_from_bytes(std::string("b\xffx")), "Localhost");
  EXPECT_EQ(host_name_from_bytes(std::nullopt), "Localhost");
  FakeMachine machine;
  auto state = machine.state();
  SystemMetrics m = sample(*state);
  EXPECT_EQ(m.host_name, "studio");
  // Uptime keeps only the whole seconds of the first field: 12345.67 gives 12345. An empty file
  // gives 0.
  EXPECT_EQ(m.uptime_seconds, 12345u);
  machine.write("/proc/uptime", "");
  EXPECT_EQ(sample(*state).uptime_seconds, 0u);
}

TEST(HardwareRecord, DefaultRecordAndKeyOrder) {
  const Json j = to_json(build_default_metrics());
  EXPECT_EQ(
      dump_json(j),
      R"({"cpuUsage":0.0,"cpuBrand":"CPU","cpuCores":1,"cpuFrequencyMhz":0,"cpuTemp":null,)"
      R"("ramUsedMb":0,"ramTotalMb":1024,"ramPercent":0.0,"diskName":"/","diskUsedGb":0.0,)"
      R"("diskTotalGb":1.0,"diskPercent":0.0,"gpuName":"GPU","gpuUsage":null,"gpuVramUsedMb":null,)"
      R"("gpuVramTotalMb":null,"gpuTemp":null,"uptimeSeconds":0,"osName":"linux",)"
      R"("hostName":"Localhost","netRxKbps":0.0,"netTxKbps":0.0})");
  SystemMetrics m;
  m.cpu_usage = 12.3f;
  m.net_rx_kbps = std::numeric_limits<float>::infinity();
  m.gpu.temp = std::nanf("");
  const Json k = to_json(m);
  // Infinity and NaN in float fields are written as JSON null.
  EXPECT_EQ(dump_json(k["cpuUsage"]), "12.3") << "32-bit float digits, not its double expansion";
  EXPECT_TRUE(k["netRxKbps"].is_null());
  EXPECT_TRUE(k["gpuTemp"].is_null());
  EXPECT_TRUE(peloryx::testing_support::written_as_record(j, "SystemMetrics"));
  EXPECT_TRUE(peloryx::testing_support::written_as_record(k, "SystemMetrics"));
}

TEST(HardwareRecord, RealHostGivesPlausibleFigures) {
  testing_support::NoProgramsRunner runner;
  HardwareSources sources;
  sources.runner = &runner;
  auto state = make_hardware_state(sources);
  // Waiting more than the 0.2 s minimum shown above gives the usage figure a real interval.
  std::this_thread::sleep_for(250ms);
  const Json j = to_json(sample(*state));
  const std::vector<std::string> keys = {
      "cpuUsage",       "cpuBrand",    "cpuCores",      "cpuFrequencyMhz", "cpuTemp",
      "ramUsedMb",      "ramTotalMb",  "ramPercent",    "diskName",        "diskUsedGb",
      "diskTotalGb",    "diskPercent", "gpuName",       "gpuUsage",        "gpuVramUsedMb",
      "gpuVramTotalMb", "gpuTemp",     "uptimeSeconds", "osName",          "hostName",
      "netRxKbps",      "netTxKbps"};
  std::vector<std::string> seen;
  for (const auto& [key, value] : j.items()) seen.push_back(key);
  // The keys must come out in exactly this order, not sorted.
  EXPECT_EQ(seen, keys);
  EXPECT_GE(j["cpuCores"].get<uint64_t>(), 1u);
  EXPECT_GE(j["cpuUsage"].get<double>(), 0.0);
  EXPECT_LE(j["cpuUsage"].get<double>(), 100.0);
  EXPECT_GT(j["ramTotalMb"].get<uint64_t>(), 64u);
  EXPECT_LE(j["ramUsedMb"].get<uint64_t>(), j["ramTotalMb"].get<uint64_t>());
  EXPECT_GT(j["diskTotalGb"].get<double>(), 0.0);
  EXPECT_GT(j["uptimeSeconds"].get<uint64_t>(), 0u);
  EXPECT_FALSE(j["osName"].get<std::string>().empty());
  EXPECT_FALSE(j["hostName"].get<std::string>().empty());
  EXPECT_EQ(runner.calls, 0) << "a sample alone starts no program";
}

// On the real machine the kernel tables stay open between samples: each
// sample must still see the machine as it is now, a new mount included.
// Runs in a child with a mount namespace of its own.
TEST(HardwareRealMachine, KeptTablesFollowTheMachine) {
  if (::geteuid() != 0) GTEST_SKIP() << "a private mount namespace needs root";
  const std::filesystem::path dir =
      std::filesystem::absolute("hardware-bind-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const pid_t child = ::fork();
  if (child == 0) {
    // Exit status 77 tells the parent the namespace could not be set up, and the parent turns that
    // into a skip.
    if (::unshare(CLONE_NEWNS) != 0) ::_exit(77);
    // Making every mount private keeps the bind mount below inside the child's namespace and out
    // of the host.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(77);
    auto state = make_hardware_state();
    // Each check takes a fresh sample through the same state, then looks for the folder in the
    // disk list that sample left behind.
    auto has_dir = [&] {
      sample(*state);
      return std::any_of(state->disks.begin(), state->disks.end(),
                         [&](const DiskInfo& d) { return d.mount_point == dir.string(); });
    };
    if (has_dir()) ::_exit(2);
    // The folder is bind-mounted onto itself, which adds a new mount at that path.
    if (::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0) ::_exit(77);
    // A bind mount of a folder on a pseudo file system would not count.
    const auto entries = parse_disk_mounts(read_text_file("/proc/self/mounts").value_or(""));
    // If the parser does not list the new mount, as happens when the folder sits on a pseudo file
    // system, the test cannot tell anything and skips.
    if (std::none_of(entries.begin(), entries.end(),
                     [&](const MountEntry& e) { return e.mount_point == dir.string(); }))
      ::_exit(77);
    if (!has_dir()) ::_exit(3);
    if (::umount(dir.c_str()) != 0 || has_dir()) ::_exit(4);
    // Readings keep moving: uptime read through the kept table advances.
    const uint64_t before = sample(*state).uptime_seconds;
    std::this_thread::sleep_for(1100ms);
    if (sample(*state).uptime_seconds <= before) ::_exit(5);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The folder is removed before the asserts, so a failing child does not leave it behind.
  std::filesystem::remove(dir);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "2: listed before the mount, 3: mount not seen, 4: unmount not seen, "
         "5: uptime did not advance";
}

}  // namespace
}  // namespace peloryx::monitors
