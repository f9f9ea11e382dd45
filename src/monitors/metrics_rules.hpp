#pragma once
// The rules that turn raw readings into a SystemMetrics record, the same on
// every platform: memory and disk figures, the disk choice, the CPU
// temperature pick and the network rates.
#include <chrono>
#include <cstdint>
#include <vector>

#include "monitors/hardware_readers.hpp"
#include "monitors/system_metrics.hpp"

namespace peloryx::monitors {

// "/" or drive C (any case, with or without the backslash), else the first.
const DiskInfo* choose_disk(const std::vector<DiskInfo>& disks);

// ramUsedMb, ramTotalMb and ramPercent.
void fill_memory(SystemMetrics& metrics, const MemoryInfo& memory);

// diskName and the three disk figures; "/" and zeros with no disk.
void fill_disk(SystemMetrics& metrics, const std::vector<DiskInfo>& disks);

// Received and sent bytes over the interfaces is_virtual_interface keeps.
struct NetworkTotals {
  uint64_t rx = 0;
  uint64_t tx = 0;
};
NetworkTotals counted_network_totals(const std::vector<InterfaceCounters>& networks);

// The rate base between samples.
struct NetworkRateBase {
  std::chrono::steady_clock::time_point last_sample{};
  uint64_t last_rx_bytes = 0;
  uint64_t last_tx_bytes = 0;
};

// netRxKbps and netTxKbps since the base (at least 0.1 s apart; 0 for a
// counter that went back or had no base), then moves the base to now.
void advance_network_rates(SystemMetrics& metrics, const std::vector<InterfaceCounters>& networks,
                           std::chrono::steady_clock::time_point now, NetworkRateBase& base);

}  // namespace peloryx::monitors
