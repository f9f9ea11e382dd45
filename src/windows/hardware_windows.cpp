/*
 * Gathers CPU, memory, disk, network, uptime and host name figures from Windows into
 * WindowsReadings, then turns them into a SystemMetrics record. The state's refresh function fills
 * the readings. collect_system_metrics_windows applies the shared monitor rules for memory, disks,
 * GPU and network rates, and keeps a copy in last_metrics under its own mutex. CPU usage is a
 * difference between two refreshes, so the first refresh only stores a baseline. Network rates
 * likewise start from the totals that start_windows_hardware_state records. sample_on_demand
 * answers that saved copy instead of waiting while another sample holds the main mutex.
 */
#include "windows/hardware_windows.hpp"

#include <winsock2.h>
#include <ws2ipdef.h>
#include <windows.h>
#include <iphlpapi.h>
#include <netioapi.h>
#include <cpuid.h>

#include "monitors/hardware_text.hpp"
#include "util/text.hpp"
#include "windows/folders.hpp"
#include "windows/wide_text.hpp"

namespace peloryx::windows {
namespace {

// FILETIME splits a 64-bit count of 100-nanosecond units into two 32-bit halves; this joins them.
uint64_t filetime_value(const FILETIME& t) {
  return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

std::string cpu_brand() {
  unsigned regs[12] = {};
  unsigned max = 0, unused = 0;
  // Leaf 0x80000000 reports the highest extended leaf. The brand string needs leaves 0x80000002 to
  // 0x80000004, each filling 16 bytes from EAX to EDX, 48 bytes in all.
  if (!__get_cpuid(0x80000000, &max, &unused, &unused, &unused) || max < 0x80000004) return {};
  for (unsigned i = 0; i < 3; ++i) {
    __get_cpuid(0x80000002 + i, &regs[i * 4], &regs[i * 4 + 1], &regs[i * 4 + 2], &regs[i * 4 + 3]);
  }
  const char* text = reinterpret_cast<const char*>(regs);
  // strnlen stops at the first NUL, but never reads past the 48 bytes if none is there.
  return util::lossy_utf8(std::string(text, strnlen(text, sizeof regs)));
}

uint64_t cpu_mhz() {
  DWORD mhz = 0;
  DWORD size = sizeof mhz;
  // This is the first processor's clock as the registry records it; any failure gives 0.
  if (RegGetValueW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0",
                   L"~MHz", RRF_RT_REG_DWORD, nullptr, &mhz, &size) != ERROR_SUCCESS)
    return 0;
  return mhz;
}

void refresh_cpu(WindowsReadings& r) {
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  r.cpu_count = info.dwNumberOfProcessors;
  // The brand is read only while empty, so an empty answer is tried again on the next refresh.
  if (r.cpu_brand.empty()) r.cpu_brand = std::string(util::trim_unicode_whitespace(cpu_brand()));
  r.cpu_mhz = cpu_mhz();
  // Closer refreshes than this measure noise; the previous figure stays.
  const auto now = std::chrono::steady_clock::now();
  if (r.cpu_times && now - r.cpu_refreshed < std::chrono::milliseconds(200)) return;
  FILETIME idle, kernel, user;
  if (!GetSystemTimes(&idle, &kernel, &user)) return;
  r.cpu_refreshed = now;
  // Kernel time includes the idle time.
  const uint64_t total = filetime_value(kernel) + filetime_value(user);
  // The min keeps busy from wrapping below zero if idle exceeds kernel plus user.
  const uint64_t busy = total - std::min(total, filetime_value(idle));
  // Usage is the busy share of the interval: a previous (busy 1000, total 4000) and a current
  // (1500, 5000) give 500 / 1000 = 50%. Counters that did not move forward leave the old figure,
  // since they would divide by zero or wrap.
  if (r.cpu_times && total > r.cpu_times->second && busy >= r.cpu_times->first) {
    const double d_total = static_cast<double>(total - r.cpu_times->second);
    const double d_busy = static_cast<double>(busy - r.cpu_times->first);
    r.cpu_usage = static_cast<float>(std::min(100.0, d_busy / d_total * 100.0));
  }
  r.cpu_times = std::make_pair(busy, total);
}

void refresh_memory(WindowsReadings& r) {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (GlobalMemoryStatusEx(&status)) r.memory = {status.ullTotalPhys, status.ullAvailPhys};
}

void refresh_disks(WindowsReadings& r) {
  r.disks.clear();
  wchar_t drives[512];
  // The buffer receives NUL-separated roots such as "C:\" followed by a final NUL. A result above
  // 511 is the size needed, so nothing is listed then.
  const DWORD n = GetLogicalDriveStringsW(511, drives);
  if (n == 0 || n > 511) return;
  for (const wchar_t* root = drives; *root; root += wcslen(root) + 1) {
    // Network and optical drives can block for a long time; they are no
    // system disk anyway.
    const UINT type = GetDriveTypeW(root);
    if (type != DRIVE_FIXED && type != DRIVE_REMOVABLE) continue;
    ULARGE_INTEGER available{}, total{};
    if (!GetDiskFreeSpaceExW(root, &available, &total, nullptr)) continue;
    r.disks.push_back({to_utf8_lossy(root), {total.QuadPart, available.QuadPart}});
  }
}

void refresh_networks(WindowsReadings& r) {
  r.networks.clear();
  MIB_IF_TABLE2* table = nullptr;
  // The system allocates the table; rows are copied out before FreeMibTable releases it.
  if (GetIfTable2(&table) != NO_ERROR || !table) return;
  std::vector<InterfaceRow> rows;
  for (ULONG i = 0; i < table->NumEntries; ++i) {
    const MIB_IF_ROW2& row = table->Table[i];
    rows.push_back({to_utf8_lossy(row.Alias), row.InOctets, row.OutOctets,
                    row.InterfaceAndOperStatusFlags.FilterInterface != 0});
  }
  FreeMibTable(table);
  r.networks = adapter_counters(rows);
}

std::optional<std::string> host_name() {
  DWORD size = 0;
  // This first call, without a buffer, only reports the needed size in characters, NUL included.
  GetComputerNameExW(ComputerNamePhysicalDnsHostname, nullptr, &size);
  if (size == 0) return std::nullopt;
  std::wstring name(size, L'\0');
  if (!GetComputerNameExW(ComputerNamePhysicalDnsHostname, name.data(), &size)) return std::nullopt;
  // On success size is the length without the NUL.
  name.resize(size);
  return to_utf8_lossy(name);
}

std::vector<std::string> video_controller_query() {
  return {powershell_path(), "-NoProfile", "-NonInteractive", "-Command",
          "Get-CimInstance Win32_VideoController | Select-Object -ExpandProperty Name"};
}

std::string find_adapter_name(WindowsHardwareState& s) {
  if (s.runner) {
    const util::ProcessResult result =
        s.runner->run(video_controller_query(), {s.program_timeout, 64 * 1024});
    if (result.succeeded()) {
      if (auto name = parse_video_controller_name(result.out)) return *name;
    }
  }
  // This fallback name covers a missing runner, a failed run, and output without a non-blank line.
  return "Integrated Graphics";
}

}  // namespace

void refresh_windows_readings(WindowsReadings& r) {
  refresh_cpu(r);
  refresh_memory(r);
  refresh_disks(r);
  // components is cleared on every refresh and never filled here.
  r.components.clear();
  refresh_networks(r);
  r.uptime_ms = GetTickCount64();
  r.host_name = host_name();
}

std::vector<monitors::InterfaceCounters> adapter_counters(const std::vector<InterfaceRow>& rows) {
  std::vector<monitors::InterfaceCounters> out;
  for (const InterfaceRow& row : rows) {
    if (!row.filter) out.push_back({row.alias, row.in_octets, row.out_octets});
  }
  return out;
}

std::optional<std::string> parse_video_controller_name(std::string_view output) {
  const std::string text = util::lossy_utf8(output);
  std::string_view rest = text;
  while (!rest.empty()) {
    const size_t feed = rest.find('\n');
    std::string_view line = rest.substr(0, feed);
    // A last line without a newline is still examined, and rest then becomes empty.
    rest = feed == std::string_view::npos ? std::string_view() : rest.substr(feed + 1);
    // PowerShell ends lines with CRLF, so the carriage return is removed before trimming.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = util::trim_unicode_whitespace(line);
    if (!line.empty()) return std::string(line);
  }
  return std::nullopt;
}

void start_windows_hardware_state(WindowsHardwareState& s) {
  std::lock_guard lock(s.mutex);
  // The first refresh runs under the lock, so the interface totals and instant stored next form
  // the first rate base.
  s.refresh(s.readings);
  const monitors::NetworkTotals totals = monitors::counted_network_totals(s.readings.networks);
  s.network = {s.clock(), totals.rx, totals.tx};
}

std::shared_ptr<WindowsHardwareState> make_windows_hardware_state() {
  auto state = std::make_shared<WindowsHardwareState>();
  start_windows_hardware_state(*state);
  return state;
}

monitors::SystemMetrics collect_system_metrics_windows(WindowsHardwareState& s) {
  s.refresh(s.readings);
  const WindowsReadings& r = s.readings;
  monitors::SystemMetrics m;

  m.cpu_usage = r.cpu_usage;
  m.cpu_cores = r.cpu_count;
  // With no processor count, the brand and frequency are both reported as unknown.
  if (r.cpu_count == 0) {
    m.cpu_brand = "Processor";
    m.cpu_frequency_mhz = 0;
  } else {
    m.cpu_brand = r.cpu_brand.empty() ? "Processor" : r.cpu_brand;
    m.cpu_frequency_mhz = r.cpu_mhz;
  }
  m.cpu_temp = monitors::pick_cpu_temperature(r.components);
  monitors::fill_memory(m, r.memory);
  monitors::fill_disk(m, r.disks);
  // find_adapter_name is passed as a callable, so the PowerShell query runs only when
  // sample_gpu_with calls it.
  m.gpu = monitors::sample_gpu_with(s.probe, s.runner, s.program_timeout,
                                    [&] { return find_adapter_name(s); });
  monitors::advance_network_rates(m, r.networks, s.clock(), s.network);
  // Milliseconds become whole seconds, with the remainder truncated.
  m.uptime_seconds = r.uptime_ms / 1000;
  m.os_name = "Windows";
  m.host_name = r.host_name && !r.host_name->empty() ? *r.host_name : "Localhost";

  // last_mutex is separate from mutex, so sample_on_demand can read this copy while a sample is in
  // progress.
  std::lock_guard lock(s.last_mutex);
  s.last_metrics = m;
  return m;
}

}  // namespace peloryx::windows

namespace peloryx::monitors {

std::shared_ptr<HardwareState> make_hardware_state() {
  auto state = std::make_shared<HardwareState>();
  windows::start_windows_hardware_state(*state);
  return state;
}

// Each sample reads the GPU itself (nvidia-smi while it works, the adapter's
// name once otherwise): there is no probe of its own.
void refresh_gpu_reading(HardwareState&) {}

SystemMetrics sample_hardware(HardwareState& state) {
  std::lock_guard lock(state.mutex);
  return windows::collect_system_metrics_windows(state);
}

SystemMetrics sample_on_demand(HardwareState& state) {
  // try_to_lock never waits: a sample already running means the last saved record is answered
  // instead.
  std::unique_lock lock(state.mutex, std::try_to_lock);
  if (lock.owns_lock()) return windows::collect_system_metrics_windows(state);
  std::lock_guard last(state.last_mutex);
  return state.last_metrics;
}

}  // namespace peloryx::monitors
