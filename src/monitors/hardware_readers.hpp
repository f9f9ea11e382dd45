#pragma once
// Readers of the kernel's figures under /proc and /sys and of the release
// files under /etc. Each reader takes the root folder ("/" on a real
// machine) so tests can point it at a fixture tree. Parsers take the text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/unique_handle.hpp"

namespace peloryx::monitors {

// Reads a whole file; nothing when it cannot be read.
std::optional<std::string> read_text_file(const std::string& path);

// /proc/stat: the aggregate CPU line and the number of per-CPU lines.
struct CpuTimes {
  uint64_t busy = 0;   // user, nice, system, irq, softirq, steal
  uint64_t total = 0;  // busy plus idle and iowait
};
struct ProcStat {
  std::optional<CpuTimes> all;
  uint64_t cpu_count = 0;
};
ProcStat parse_proc_stat(std::string_view text);

// Percent of busy time between two snapshots, 0 to 100.
float cpu_usage_between(const CpuTimes& before, const CpuTimes& after);

// /proc/cpuinfo: brand text and clock of the first processor.
struct CpuInfo {
  std::string brand;
  std::optional<double> mhz;
};
CpuInfo parse_cpuinfo(std::string_view text);

// /proc/meminfo in bytes.
struct MemoryInfo {
  uint64_t total = 0;
  uint64_t available = 0;
};
MemoryInfo parse_meminfo(std::string_view text);

// /proc/self/mounts entries that are real storage (pseudo, kernel and
// network file systems left out, the latter because statvfs can hang on
// them). Mount points are decoded (\040 is a space) and listed once.
struct MountEntry {
  std::string device;
  std::string mount_point;
  std::string fs_type;
};
std::vector<MountEntry> parse_disk_mounts(std::string_view text);

struct DiskSpace {
  uint64_t total = 0;
  uint64_t available = 0;
};
// statvfs of a mount point; nothing when it fails.
std::optional<DiskSpace> statvfs_space(const std::string& mount_point);

struct DiskInfo {
  std::string mount_point;
  DiskSpace space;
};

// /proc/net/dev byte totals per interface, in the file's order.
struct InterfaceCounters {
  std::string name;
  uint64_t rx_bytes = 0;
  uint64_t tx_bytes = 0;
};
std::vector<InterfaceCounters> parse_net_dev(std::string_view text);

// /proc/uptime: whole seconds since boot.
std::optional<uint64_t> parse_uptime(std::string_view text);

// Temperature sensors of /sys/class/hwmon in index order. The label is the
// chip name, followed by the input's own label when it has one
// ("coretemp Package id 0", "k10temp Tctl").
struct Sensor {
  std::string label;
  std::optional<float> celsius;
};
std::vector<Sensor> read_hwmon_sensors(const std::string& root);

// First CPU-like sensor with a plausible temperature (0 < t < 130).
std::optional<float> pick_cpu_temperature(const std::vector<Sensor>& sensors);

// Clock of cpu0 from cpufreq, in MHz.
std::optional<uint64_t> read_cpufreq_mhz(const std::string& root);

// The distribution name: NAME= of os-release, else DISTRIB_ID= of
// lsb-release, quotes removed; "linux" when neither has it. Texts that
// could not be read are passed as nothing.
std::string os_name_from_release(const std::optional<std::string>& os_release,
                                 const std::optional<std::string>& lsb_release);
std::string read_os_name(const std::string& root);

// The host name bytes up to the first NUL; "Localhost" when absent or not
// UTF-8.
std::string host_name_from_bytes(const std::optional<std::string>& bytes);
std::optional<std::string> system_host_name();

// Joins a root folder and an absolute path ("/" + "/proc/stat").
std::string under_root(const std::string& root, std::string_view path);

// The file's text up to the end of its first block (the first empty line),
// or the whole file when it has none: the first processor of /proc/cpuinfo
// without making the kernel print every other one.
std::optional<std::string> read_first_block(const std::string& path);

// Kernel tables read every sample through descriptors kept open, so a
// sample does not walk each path again; each read starts at offset 0.
class KeptFiles {
 public:
  KeptFiles() = default;
  KeptFiles(const KeptFiles&) = delete;
  KeptFiles& operator=(const KeptFiles&) = delete;

  std::optional<std::string> read(const std::string& path, bool first_block_only = false);
  // False only when the mount table at `path` (/proc/self/mounts) has
  // certainly not changed since the previous call: the kernel flags every
  // mount and unmount on the open descriptor.
  bool mounts_changed(const std::string& path);

 private:
  int descriptor(const std::string& path);
  std::vector<std::pair<std::string, util::UniqueFd>> m_files;
};

}  // namespace peloryx::monitors
