// Hardware sensors the operating system exposes without the companion: thermal zones, the
// display adapters' performance data, fan-controller chips and the cores' clocks. On Linux they
// come from sysfs; the machine root's setting "sysfsRoot" points them at a fixture tree instead.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvant::platform {

// One thermal-zone instance as the performance counters report it.
struct ThermalZoneItem {
  std::uint32_t status;  // 0 valid data, 1 new data, anything else: no usable value
  double value;          // in kelvin times the counter's divisor
};

// The thermal-zone counter's readings: every instance in the system's order, and the divisor
// that turns a value into kelvin (10 for the high-precision counter, 1 for the plain one).
struct ThermalZoneReadings {
  double divisor;
  std::vector<ThermalZoneItem> items;
};

// nullopt when the machine offers no thermal-zone counter at all.
std::optional<ThermalZoneReadings> thermal_zone_items();

// The performance data of one display adapter.
struct AdapterPerformance {
  bool ok;  // the query succeeded
  std::uint32_t fan_rpm;
  std::uint32_t power_tenths_pct;
  std::uint32_t temp_tenths_c;  // 0: no temperature
};

// Every display adapter's performance data, in enumeration order; nullopt when the adapters
// cannot be enumerated.
std::optional<std::vector<AdapterPerformance>> display_adapters();

// One input of a fan-controller chip.
struct ChipInput {
  int index;  // the input's number on its chip (temp1 is 1)
  std::string label;
  std::optional<double> value;  // °C for temperatures, rpm for fans
};

// One fan output of a chip.
struct ChipControl {
  int index;
  double duty_pct;  // current duty, 0 to 100
  bool manual;      // driven by a set duty rather than the chip's automatic mode
  int mode = 2;     // the chip's own mode number (1 manual; 2 and up its automatic modes)
};

struct SensorChip {
  std::string id;    // stable within a boot, e.g. "hwmon2"
  std::string name;  // the driver's name, e.g. "nct6775"
  std::vector<ChipInput> temps;
  std::vector<ChipInput> fans;
  std::vector<ChipControl> controls;
};

// The machine's fan-controller and sensor chips, sorted by id.
std::vector<SensorChip> sensor_chips();

// The current clock of each core in MHz, in core order; empty when unknown.
std::vector<double> cpu_core_clocks();

// Sets control `index` of chip `chip_id` to `duty_pct`, or back to the automatic mode
// `automatic_mode` (a ChipControl::mode other than 1) with nullopt.
// Error: the system's text, or a message when controls are not writable.
std::expected<void, std::string> set_chip_control(std::string_view chip_id, int index, std::optional<double> duty_pct,
                                                  int automatic_mode = 2);

}  // namespace quorvant::platform
