// The companion's answer to "list": the device tree with its readings and fan controls, and
// the lookups other parts of the program make in it.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_fwd.h"

namespace quorvant::hardware {

// The settings of one fan output the companion can drive.
struct Control {
  std::string mode;  // "Software" while it follows a duty set through "set"
  std::optional<double> min;
  std::optional<double> max;
  std::optional<double> software;  // the duty last set, in percent
};

// One reading of a device.
struct Sensor {
  std::string id;  // for a fan output, the control id of "set" and "default"
  std::string name;
  std::string type;  // "Temperature", "Clock", "Fan", "Control", ...
  std::optional<double> value;
  std::optional<Control> control;
};

// One device (a CPU, a GPU, a fan-controller chip...) with its readings and sub-devices.
struct Hardware {
  std::string id;
  std::string name;
  std::string type;  // "Cpu", "Gpu..." and so on
  std::optional<std::string> parent;
  std::vector<Sensor> sensors;
  std::vector<Hardware> sub;
};

struct Snapshot {
  bool ok = false;
  bool dry = false;
  bool pawnio = false;  // the fan-controller driver is installed
  std::vector<Hardware> hardware;
  std::optional<std::string> error;
};

// Reads one answer line (surrounding whitespace allowed, nothing else after the object).
// Error: the reader's message with the field's path.
std::expected<Snapshot, std::string> read_snapshot(std::string_view text);

// A device and one of its readings; references into a snapshot that must outlive the pair.
struct SensorPair {
  std::reference_wrapper<const Hardware> hardware;
  std::reference_wrapper<const Sensor> sensor;
};

// Appends the device's readings, then its sub-devices' (depth first), in document order.
void collect_sensors(const Hardware& device, std::vector<SensorPair>& out);
// Every reading of a snapshot's devices, in document order.
std::vector<SensorPair> all_sensors(const std::vector<Hardware>& devices);

// Appends the positive values of the "Cpu" devices' "Clock" readings named "Core #...".
void cpu_core_clock_sensors(const std::vector<SensorPair>& pairs, std::vector<double>& out);

// A "Cpu" device's "Temperature" reading above 1.
bool is_cpu_temperature_sensor(const SensorPair& pair);

// The value of the first reading with exactly this id, in document order.
std::optional<double> find_sensor_value(const std::vector<Hardware>& devices, std::string_view sensor_id);

// The fan speed sensor of a control: its id with every "/control/" turned into "/fan/".
std::string fan_sensor_id(std::string id);

}  // namespace quorvant::hardware
