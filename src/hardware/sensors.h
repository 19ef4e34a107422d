// Readings without the companion: the hottest plausible thermal zone as the CPU temperature,
// and the hottest display adapter's temperature, power and fan speed.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/json_fwd.h"
#include "platform/sensors.h"

namespace quorvant::hardware {

struct FallbackReadings {
  std::optional<double> cpu;        // °C
  std::optional<double> gpu;        // °C
  std::optional<double> gpu_power;  // percent, as the system reports it
  std::optional<std::uint32_t> gpu_fan;  // rpm
};

// Never fails; whatever cannot be read stays empty.
FallbackReadings fallback_sensors();

// The highest thermal-zone reading from 15 up to (not including) 120 °C.
std::optional<double> hottest_zone(const platform::ThermalZoneReadings& zones);

// The adapter with the strictly highest non-zero temperature (the first one on a tie) gives
// the three GPU readings.
void choose_adapter(const std::vector<platform::AdapterPerformance>& adapters, FallbackReadings& out);

// {"cpu","gpu","gpuPower","gpuFan"}, each null when empty.
Json fallback_readings_json(const FallbackReadings& readings);

}  // namespace quorvant::hardware
