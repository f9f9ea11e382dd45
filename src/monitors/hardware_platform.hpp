#pragma once
// The hardware sampler's state as each platform keeps it (the kernel's
// tables on Linux, the system's own figures on Windows), behind the few
// calls the hardware thread and get_system_metrics make.
#include <memory>

#include "monitors/system_metrics.hpp"

namespace peloryx::monitors {

struct HardwareState;  // defined by the platform

// The state with its first CPU snapshot, interface sums and instant.
std::shared_ptr<HardwareState> make_hardware_state();

// Runs the GPU probe (outside programs) and stores its reading for the
// samples that follow.
void refresh_gpu_reading(HardwareState& state);

// A full sample as the hardware thread takes it: GPU probe, then the rest;
// also kept as the latest sample.
SystemMetrics sample_hardware(HardwareState& state);

// The answer of get_system_metrics: a fresh sample without starting any
// outside program, or the latest sample when the sampler is busy or the
// sample fails. Never waits for the sampler.
SystemMetrics sample_on_demand(HardwareState& state);

}  // namespace peloryx::monitors
