/*
 * Reads Linux kernel tables and sysfs files, optionally under another root, and parses them into
 * the CPU, memory, disk, network, uptime, sensor, frequency and host figures the sampler uses.
 * One-off reads go through read_text_file; KeptFiles keeps one descriptor per path and rereads it
 * from offset 0 with pread, and mounts_changed polls a kept mounts table for POLLPRI. Parsers take
 * text and return structs, skipping lines they cannot read instead of failing, and sums and
 * scalings saturate at UINT64_MAX. Every read stops once more than 16 MiB has been gathered.
 */
#include "monitors/hardware_readers.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <set>
#include <utility>

#include "monitors/hardware_text.hpp"
#include "util/text.hpp"

namespace peloryx::monitors {
namespace {

// Whitespace-separated fields of one line (the kernel's own tables).
std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> out;
  // Splits on spaces and tabs only; runs of them give no empty fields, so "cpu  10 20" gives
  // "cpu", "10", "20".
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

// An unreadable field counts as 0, so one bad column does not drop the whole line.
uint64_t u64_or_zero(std::string_view s) {
  return parse_unsigned(s).value_or(0);
}

// Saturates instead of wrapping: a = UINT64_MAX - 1 and b = 5 give UINT64_MAX.
uint64_t add_sat(uint64_t a, uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// "\040" style escapes of the mounts table.
std::string decode_mount_field(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // An escape needs a backslash and three octal digits, the first 0-3 so the value fits a byte;
    // anything shorter or out of range is copied as it is.
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3' && s[i + 2] >= '0' &&
        s[i + 2] <= '7' && s[i + 3] >= '0' && s[i + 3] <= '7') {
      // "\040" is 0*64 + 4*8 + 0 = 32, a space, so "/mnt/my\040disk" becomes "/mnt/my disk".
      out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

bool is_storage_fs(std::string_view type) {
  static const std::set<std::string_view> kSkipped = {"autofs",      "binfmt_misc",
                                                      "bpf",         "cgroup",
                                                      "cgroup2",     "configfs",
                                                      "debugfs",     "devpts",
                                                      "devtmpfs",    "efivarfs",
                                                      "fusectl",     "hugetlbfs",
                                                      "mqueue",      "nsfs",
                                                      "proc",        "pstore",
                                                      "ramfs",       "rootfs",
                                                      "rpc_pipefs",  "securityfs",
                                                      "selinuxfs",   "squashfs",
                                                      "sysfs",       "tmpfs",
                                                      "tracefs",     "iso9660",
                                                      "nfs",         "nfs4",
                                                      "cifs",        "smb3",
                                                      "smbfs",       "9p",
                                                      "afs",         "ceph",
                                                      "glusterfs",   "fuse.sshfs",
                                                      "fuse.rclone", "fuse.gvfsd-fuse",
                                                      "fuse.portal", "fuse.lxcfs"};
  // Any type not in the list counts as storage, so unknown file systems are kept; pseudo, network,
  // image and the listed fuse types are dropped.
  return kSkipped.count(type) == 0;
}

bool is_system_mount_point(std::string_view mp) {
  for (std::string_view prefix : {"/proc", "/sys", "/dev", "/run"}) {
    // A prefix matches only whole path components: "/dev" and "/dev/shm" match, "/devices" does
    // not.
    if (mp.rfind(prefix, 0) == 0 && (mp.size() == prefix.size() || mp[prefix.size()] == '/')) {
      // Under /run only paths below /run/media/ are let through; /run itself and every other /run
      // path count as system.
      return !(prefix == "/run" && mp.rfind("/run/media/", 0) == 0);
    }
  }
  return false;
}

std::vector<std::string> list_dir(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(path.c_str());
  // A directory that cannot be opened gives an empty list; names come in readdir order.
  if (!dir) return names;
  while (const dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    names.emplace_back(entry->d_name);
  }
  ::closedir(dir);
  return names;
}

// The number after `prefix` in names like "hwmon3" or "temp2_input".
std::optional<uint64_t> index_after(std::string_view name, std::string_view prefix,
                                    std::string_view suffix = {}) {
  // At least one character must lie between prefix and suffix: "temp2_input" with "temp" and
  // "_input" leaves "2" and gives 2, while "temp_input" gives nothing.
  if (name.size() <= prefix.size() + suffix.size() || name.rfind(prefix, 0) != 0)
    return std::nullopt;
  if (name.substr(name.size() - suffix.size()) != suffix) return std::nullopt;
  const std::string_view digits =
      name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  // A leading '+' is refused before parse_unsigned sees the digits.
  if (digits.front() == '+') return std::nullopt;
  return parse_unsigned(digits);
}

std::vector<std::pair<uint64_t, std::string>> indexed(const std::vector<std::string>& names,
                                                      std::string_view prefix,
                                                      std::string_view suffix = {}) {
  std::vector<std::pair<uint64_t, std::string>> out;
  for (const auto& n : names) {
    if (auto i = index_after(n, prefix, suffix)) out.emplace_back(*i, n);
  }
  // Sorted by number, then name, so "hwmon10" comes after "hwmon2", not before it as text order
  // would put it.
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<std::string> first_value_line(const std::string& text, std::string_view prefix) {
  for (std::string_view line : split_lines(text)) {
    // Gives the rest of the first line that starts with the prefix: "NAME=Foo" with "NAME=" gives
    // "Foo".
    if (line.rfind(prefix, 0) == 0) return std::string(line.substr(prefix.size()));
  }
  return std::nullopt;
}

}  // namespace

std::string under_root(const std::string& root, std::string_view path) {
  // An empty root or "/" leaves the path unchanged; root "/tmp/r/" with "/sys/class/hwmon" gives
  // "/tmp/r/sys/class/hwmon", dropping one trailing slash.
  if (root.empty() || root == "/") return std::string(path);
  std::string out = root;
  if (out.back() == '/') out.pop_back();
  out += path;
  return out;
}

std::optional<std::string> read_text_file(const std::string& path) {
  const util::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  std::string text;
  std::array<char, 8192> buffer;
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    // EINTR retries the read; any other read error throws away what was read and gives nothing.
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buffer.data(), static_cast<size_t>(n));
    if (text.size() > 16 * 1024 * 1024) break;  // no kernel table is this large
  }
  return text;
}

namespace {

// Reads from offset 0 until the end, or until the first empty line when
// `first_block_only`.
std::optional<std::string> read_from_start(int fd, bool first_block_only) {
  std::string text;
  std::array<char, 8192> buffer;
  for (;;) {
    // Small reads for one block: the kernel prints records until a read is
    // filled, so a large read would print the other processors as well.
    const size_t want = first_block_only ? 1024 : buffer.size();
    // Reading at the length gathered so far rereads a kept descriptor from the start each time,
    // without seeking or relying on the file offset.
    const ssize_t n = ::pread(fd, buffer.data(), want, static_cast<off_t>(text.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buffer.data(), static_cast<size_t>(n));
    if (first_block_only) {
      // Cuts just after the newline that ends the first block: "a\nb\n\nc" has "\n\n" at 3 and
      // becomes "a\nb\n".
      const size_t end = text.find("\n\n");
      if (end != std::string::npos) {
        text.resize(end + 1);
        break;
      }
    }
    if (text.size() > 16 * 1024 * 1024) break;  // no kernel table is this large
  }
  return text;
}

}  // namespace

std::optional<std::string> read_first_block(const std::string& path) {
  // Opens the file again on each call, unlike KeptFiles.
  const util::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  return read_from_start(fd.get(), true);
}

int KeptFiles::descriptor(const std::string& path) {
  // Linear search over kept paths; the descriptor stays owned by m_files for the life of the
  // object, so callers must not close it.
  for (const auto& [kept, fd] : m_files) {
    if (kept == path) return fd.get();
  }
  // A table that cannot be opened is tried again next time.
  util::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return -1;
  const int value = fd.get();
  m_files.emplace_back(path, std::move(fd));
  return value;
}

std::optional<std::string> KeptFiles::read(const std::string& path, bool first_block_only) {
  const int fd = descriptor(path);
  if (fd < 0) return std::nullopt;
  return read_from_start(fd, first_block_only);
}

bool KeptFiles::mounts_changed(const std::string& path) {
  // known is taken before descriptor opens the path, so the first call for a path always reports a
  // change, as does a failed open.
  const bool known =
      std::any_of(m_files.begin(), m_files.end(), [&](const auto& f) { return f.first == path; });
  const int fd = descriptor(path);
  if (fd < 0 || !known) return true;
  // A zero timeout checks for POLLPRI, which the kernel raises on a mounts table when the mount
  // list changes, without blocking.
  pollfd p{fd, POLLPRI, 0};
  // A failing poll counts as a change, so the caller rereads the mounts instead of keeping an old
  // list.
  if (::poll(&p, 1, 0) < 0) return true;
  return (p.revents & (POLLPRI | POLLERR)) != 0;
}

ProcStat parse_proc_stat(std::string_view text) {
  ProcStat stat;
  for (std::string_view line : split_lines(text)) {
    if (line.rfind("cpu", 0) != 0) continue;
    const auto f = fields_of(line);
    if (f.empty()) continue;
    if (f[0] == "cpu") {
      // user nice system idle iowait irq softirq steal (guest is in user)
      std::array<uint64_t, 8> v{};
      // Columns past the end of the line stay 0.
      for (size_t i = 0; i < v.size() && i + 1 < f.size(); ++i) v[i] = u64_or_zero(f[i + 1]);
      CpuTimes t;
      // Busy is user+nice+system+irq+softirq+steal and total adds idle and iowait: "cpu 100 0 50
      // 800 50 0 0 0" gives busy 150, total 1000.
      for (size_t i : {0, 1, 2, 5, 6, 7}) t.busy = add_sat(t.busy, v[i]);
      t.total = add_sat(add_sat(t.busy, v[3]), v[4]);
      stat.all = t;
    } else if (index_after(f[0], "cpu")) {
      ++stat.cpu_count;
    }
  }
  return stat;
}

float cpu_usage_between(const CpuTimes& before, const CpuTimes& after) {
  // A total that did not grow, or busy that went backwards, gives 0 instead of a division by zero
  // or a negative share.
  if (after.total <= before.total || after.busy < before.busy) return 0;
  const auto busy = static_cast<float>(after.busy - before.busy);
  const auto total = static_cast<float>(after.total - before.total);
  // Busy 150 to 300 against total 1000 to 1500 gives 150 / 500 * 100 = 30.
  return std::clamp(busy / total * 100.0f, 0.0f, 100.0f);
}

CpuInfo parse_cpuinfo(std::string_view text) {
  CpuInfo info;
  std::optional<std::string> model_name, fallback;
  bool first_block = true;
  // model name and cpu MHz come only from the first processor block, which ends at a blank line
  // after one of them was seen, so leading blank lines do not end it.
  for (std::string_view line : split_lines(text)) {
    if (util::trim_unicode_whitespace(line).empty()) {
      if (model_name || info.mhz) first_block = false;
      continue;
    }
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string key(util::trim_unicode_whitespace(line.substr(0, colon)));
    const std::string_view value = util::trim_unicode_whitespace(line.substr(colon + 1));
    if (key == "model name" && !model_name && first_block) {
      model_name = std::string(value);
    } else if (key == "cpu MHz" && !info.mhz && first_block) {
      info.mhz = parse_decimal(value);
    } else if ((key == "Model" || key == "Hardware" || key == "cpu model") && !fallback) {
      fallback = std::string(value);
    }
  }
  info.brand = model_name ? *model_name : fallback.value_or("");
  return info;
}

MemoryInfo parse_meminfo(std::string_view text) {
  MemoryInfo m;
  std::optional<uint64_t> available;
  uint64_t free = 0, buffers = 0, cached = 0;
  for (std::string_view line : split_lines(text)) {
    const auto f = fields_of(line);
    if (f.size() < 2) continue;
    uint64_t bytes = u64_or_zero(f[1]);
    // Lines in kB are scaled to bytes with saturation: "MemTotal: 16384 kB" gives 16777216.
    if (f.size() >= 3 && f[2] == "kB")
      bytes = bytes > UINT64_MAX / 1024 ? UINT64_MAX : bytes * 1024;
    if (f[0] == "MemTotal:") m.total = bytes;
    if (f[0] == "MemAvailable:") available = bytes;
    if (f[0] == "MemFree:") free = bytes;
    if (f[0] == "Buffers:") buffers = bytes;
    if (f[0] == "Cached:") cached = bytes;
  }
  // Kernels before 3.14 have no MemAvailable.
  m.available = available.value_or(add_sat(add_sat(free, buffers), cached));
  return m;
}

std::vector<MountEntry> parse_disk_mounts(std::string_view text) {
  std::vector<MountEntry> out;
  std::set<std::string> seen;
  for (std::string_view line : split_lines(text)) {
    const auto f = fields_of(line);
    if (f.size() < 3) continue;
    // Fields are device, mount point and type, with octal escapes undone in the first two.
    MountEntry e{decode_mount_field(f[0]), decode_mount_field(f[1]), std::string(f[2])};
    if (!is_storage_fs(e.fs_type) || is_system_mount_point(e.mount_point)) continue;
    // Only the first line for a mount point is kept; later lines for the same point are dropped.
    if (!seen.insert(e.mount_point).second) continue;
    out.push_back(std::move(e));
  }
  return out;
}

std::optional<DiskSpace> statvfs_space(const std::string& mount_point) {
  struct statvfs s {};
  if (::statvfs(mount_point.c_str(), &s) != 0) return std::nullopt;
  // f_frsize is the unit of f_blocks and f_bavail, and f_bsize stands in when it is 0; available
  // is f_bavail, the space left to unprivileged users.
  const uint64_t unit = s.f_frsize ? s.f_frsize : s.f_bsize;
  return DiskSpace{static_cast<uint64_t>(s.f_blocks) * unit,
                   static_cast<uint64_t>(s.f_bavail) * unit};
}

std::vector<InterfaceCounters> parse_net_dev(std::string_view text) {
  std::vector<InterfaceCounters> out;
  for (std::string_view line : split_lines(text)) {
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = util::trim_unicode_whitespace(line.substr(0, colon));
    // After the colon, field 0 is received bytes and field 8 sent bytes: "eth0: 1500 10 0 0 0 0 0
    // 0 900" gives rx 1500 and tx 900.
    const auto f = fields_of(line.substr(colon + 1));
    if (name.empty() || f.size() < 9) continue;  // the two header lines have no counters
    auto rx = parse_unsigned(f[0]);
    auto tx = parse_unsigned(f[8]);
    // A line whose byte counts do not parse is skipped whole.
    if (!rx || !tx) continue;
    out.push_back({std::string(name), *rx, *tx});
  }
  return out;
}

std::optional<uint64_t> parse_uptime(std::string_view text) {
  const auto lines = split_lines(text);
  if (lines.empty()) return std::nullopt;
  const auto f = fields_of(lines.front());
  if (f.empty()) return std::nullopt;
  // Only the first number of the first line is used, with the fraction dropped: "12345.67
  // 54321.00" gives 12345.
  const auto seconds = parse_decimal(f[0]);
  // A NaN fails the >= 0 test just like a negative number.
  if (!seconds || !(*seconds >= 0)) return std::nullopt;
  // From 1.8e19, near UINT64_MAX, the result saturates instead of overflowing the cast.
  if (*seconds >= 1.8e19) return UINT64_MAX;
  return static_cast<uint64_t>(*seconds);
}

std::vector<Sensor> read_hwmon_sensors(const std::string& root) {
  std::vector<Sensor> sensors;
  const std::string base = under_root(root, "/sys/class/hwmon");
  // Chips in hwmon number order, then each chip's temp*_input files in number order.
  for (const auto& [index, chip] : indexed(list_dir(base), "hwmon")) {
    const std::string dir = base + "/" + chip;
    std::string name(util::trim_unicode_whitespace(read_text_file(dir + "/name").value_or("")));
    if (name.empty()) name = chip;
    for (const auto& [n, input] : indexed(list_dir(dir), "temp", "_input")) {
      const std::string stem = "temp" + std::to_string(n);
      Sensor sensor;
      const std::string own(
          util::trim_unicode_whitespace(read_text_file(dir + "/" + stem + "_label").value_or("")));
      // The label is the chip's name file, or the directory name when it is empty, plus the
      // sensor's own label when it has one: "coretemp Core 0".
      sensor.label = own.empty() ? name : name + " " + own;
      if (const auto raw = read_text_file(dir + "/" + input)) {
        // The input is read as millidegrees, so 45000 gives 45.0; when it cannot be read the
        // sensor is still listed with celsius left at Sensor's default.
        if (const auto milli = parse_decimal_f32(util::trim_unicode_whitespace(*raw)))
          sensor.celsius = *milli / 1000.0f;
      }
      sensors.push_back(std::move(sensor));
    }
  }
  return sensors;
}

std::optional<uint64_t> read_cpufreq_mhz(const std::string& root) {
  for (const char* file : {"scaling_cur_freq", "cpuinfo_cur_freq"}) {
    const auto text =
        read_text_file(under_root(root, "/sys/devices/system/cpu/cpu0/cpufreq/") + file);
    if (!text) continue;
    // Only cpu0 is read, scaling_cur_freq before cpuinfo_cur_freq; both hold kHz, so 2400000 gives
    // 2400.
    if (const auto khz = parse_unsigned(util::trim_unicode_whitespace(*text))) return *khz / 1000;
  }
  return std::nullopt;
}

std::string os_name_from_release(const std::optional<std::string>& os_release,
                                 const std::optional<std::string>& lsb_release) {
  const auto pick = [](const std::optional<std::string>& text,
                       std::string_view prefix) -> std::optional<std::string> {
    if (!text || !util::is_valid_utf8(*text)) return std::nullopt;
    auto value = first_value_line(*text, prefix);
    // Quotes are removed wherever they appear: NAME="Foo Linux" gives Foo Linux.
    if (value) value->erase(std::remove(value->begin(), value->end(), '"'), value->end());
    return value;
  };
  if (auto name = pick(os_release, "NAME=")) return *name;
  if (auto name = pick(lsb_release, "DISTRIB_ID=")) return *name;
  // Text that is missing or not valid UTF-8 counts as absent in each file; with neither giving a
  // name the answer is "linux".
  return "linux";
}

std::string read_os_name(const std::string& root) {
  return os_name_from_release(read_text_file(under_root(root, "/etc/os-release")),
                              read_text_file(under_root(root, "/etc/lsb-release")));
}

std::string host_name_from_bytes(const std::optional<std::string>& bytes) {
  if (!bytes) return "Localhost";
  // Cut at the first NUL, as system_host_name returns its whole zero-filled buffer; with no NUL
  // the full text is kept.
  std::string name = bytes->substr(0, bytes->find('\0'));
  if (!util::is_valid_utf8(name)) return "Localhost";
  return name;
}

std::optional<std::string> system_host_name() {
  // When sysconf gives no positive limit, HOST_NAME_MAX sizes the buffer.
  long max = ::sysconf(_SC_HOST_NAME_MAX);
  if (max <= 0) max = HOST_NAME_MAX;
  // The buffer is the maximum length plus one, zero-filled, and is returned whole, padding
  // included, for host_name_from_bytes to cut.
  std::string buffer(static_cast<size_t>(max) + 1, '\0');
  if (::gethostname(buffer.data(), buffer.size()) != 0) return std::nullopt;
  return buffer;
}

}  // namespace peloryx::monitors
