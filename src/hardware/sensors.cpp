/*
 * Gathers temperatures from the platform's thermal zones and display adapters, and writes them as
 * JSON. The two sources are read one after the other and independently, so the failure of one
 * leaves the other's values in place.
 */
#include "hardware/sensors.h"

#include <mutex>

#include "core/json.h"
#include "hardware/json_values.h"

namespace quorvant::hardware {
namespace {

constexpr double LOWEST_PLAUSIBLE = 15.0;
constexpr double HIGHEST_PLAUSIBLE = 120.0;  // excluded

// The thermal-zone counter is shared by concurrent callers.
std::mutex counter_lock;

}  // namespace

std::optional<double> hottest_zone(const platform::ThermalZoneReadings& zones) {
  std::optional<double> best;
  for (const auto& item : zones.items) {
    if (item.status != 0 && item.status != 1) continue;
    // The quotient is in kelvin: 3230 with a divisor of 10 is 323, which gives 49.85 °C.
    double celsius = item.value / zones.divisor - 273.15;
    if (celsius < LOWEST_PLAUSIBLE || celsius >= HIGHEST_PLAUSIBLE) continue;
    if (!best || celsius > *best) best = celsius;
  }
  return best;
}

void choose_adapter(const std::vector<platform::AdapterPerformance>& adapters, FallbackReadings& out) {
  const platform::AdapterPerformance* chosen = nullptr;
  for (const auto& a : adapters) {
    // Zero counts as no reading, so such an adapter is never chosen.
    if (!a.ok || a.temp_tenths_c == 0) continue;
    if (!chosen || a.temp_tenths_c > chosen->temp_tenths_c) chosen = &a;
  }
  if (!chosen) return;
  out.gpu = chosen->temp_tenths_c / 10.0;
  // All three values come from the one chosen adapter; a zero power or fan speed leaves its field
  // empty, not 0.
  if (chosen->power_tenths_pct != 0) out.gpu_power = chosen->power_tenths_pct / 10.0;
  if (chosen->fan_rpm != 0) out.gpu_fan = chosen->fan_rpm;
}

FallbackReadings fallback_sensors() {
  FallbackReadings out;
  {
    // The lock covers only the thermal-zone query and its evaluation; the adapters are read after
    // it is released.
    std::lock_guard lock(counter_lock);
    if (auto zones = platform::thermal_zone_items()) out.cpu = hottest_zone(*zones);
  }
  if (auto adapters = platform::display_adapters()) choose_adapter(*adapters, out);
  return out;
}

Json fallback_readings_json(const FallbackReadings& r) {
  Json j = Json::object();
  j["cpu"] = optional_json(r.cpu);
  j["gpu"] = optional_json(r.gpu);
  j["gpuPower"] = optional_json(r.gpu_power);
  j["gpuFan"] = optional_json(r.gpu_fan);
  return j;
}

}  // namespace quorvant::hardware
