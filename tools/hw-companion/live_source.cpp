#include <set>
#include <string>

#include "core/path_text.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/sensors.h"
#include "platform/winsim/machine_document.h"
#include "source.h"

namespace hw_companion {
namespace {

namespace platform = quorvant::platform;

// The device type the program's views expect for a chip's driver.
std::string chip_type(const std::string& driver) {
  if (driver == "coretemp" || driver == "k10temp" || driver == "zenpower") return "Cpu";
  if (driver == "amdgpu") return "GpuAmd";
  if (driver == "nouveau") return "GpuNvidia";
  if (driver == "i915" || driver == "xe") return "GpuIntel";
  if (driver == "nvme" || driver == "drivetemp") return "Storage";
  return "SuperIO";
}

Json value_or_null(const std::optional<double>& v) { return v ? Json(*v) : Json(nullptr); }

Json sensor(std::string id, std::string name, std::string type, Json value, Json control = nullptr) {
  return Json{{"id", std::move(id)}, {"name", std::move(name)}, {"type", std::move(type)}, {"value", std::move(value)},
              {"control", std::move(control)}};
}

std::string input_name(const platform::ChipInput& in, const char* kind) {
  return in.label.empty() ? std::string(kind) + " #" + std::to_string(in.index) : in.label;
}

class LiveSource : public Source {
 public:
  Json hardware() override {
    Json devices = Json::array();
    auto clocks = platform::cpu_core_clocks();
    if (!clocks.empty()) {
      Json sensors = Json::array();
      for (size_t i = 0; i < clocks.size(); ++i)
        sensors.push_back(sensor("/cpu/0/clock/" + std::to_string(i + 1), "Core #" + std::to_string(i + 1), "Clock",
                                 clocks[i]));
      devices.push_back(device("/cpu/0", "CPU", "Cpu", std::move(sensors)));
    }
    if (auto zones = platform::thermal_zone_items()) {
      Json sensors = Json::array();
      for (size_t i = 0; i < zones->items.size(); ++i) {
        const auto& zone = zones->items[i];
        Json value = zone.status <= 1 ? Json(zone.value / zones->divisor - 273.15) : Json(nullptr);
        sensors.push_back(sensor("/acpi/thermal/temperature/" + std::to_string(i), "Thermal zone " + std::to_string(i),
                                 "Temperature", std::move(value)));
      }
      devices.push_back(device("/acpi/thermal", "ACPI", "Motherboard", std::move(sensors)));
    }
    for (const auto& chip : platform::sensor_chips()) {
      std::string base = "/hwmon/" + chip.id;
      Json sensors = Json::array();
      for (const auto& t : chip.temps)
        sensors.push_back(sensor(base + "/temperature/" + std::to_string(t.index), input_name(t, "Temperature"),
                                 "Temperature", value_or_null(t.value)));
      for (const auto& f : chip.fans)
        sensors.push_back(sensor(base + "/fan/" + std::to_string(f.index), input_name(f, "Fan"), "Fan",
                                 value_or_null(f.value)));
      for (const auto& c : chip.controls) {
        Json control = {{"mode", c.manual ? "Software" : "Default"},
                        {"min", 0.0},
                        {"max", 100.0},
                        {"software", c.manual ? Json(c.duty_pct) : Json(nullptr)}};
        sensors.push_back(sensor(base + "/control/" + std::to_string(c.index), "Fan Control #" + std::to_string(c.index),
                                 "Control", c.duty_pct, std::move(control)));
      }
      devices.push_back(device(base, chip.name.empty() ? chip.id : chip.name, chip_type(chip.name), std::move(sensors)));
    }
    return devices;
  }

  // The driver counts as present once the machine's setup stand-in has installed it (pawnio.json).
  bool pawnio() const override {
    Json doc = platform::read_machine_document("pawnio.json", [] { return Json::object(); });
    auto installed = doc.is_object() ? doc.find("installed") : doc.end();
    return doc.is_object() && installed != doc.end() && *installed == true;
  }

  bool has_control(std::string_view id) override { return locate(id).has_value(); }

  // The first manual duty remembers the chip's own automatic mode, also for a companion started
  // after this one ended; handing back restores that one. A control already in an automatic
  // mode is left as it is: a second hand-back must not replace the chip's own mode.
  std::optional<std::string> drive(std::string_view id, std::optional<double> duty) override {
    auto where = locate(id);
    if (!where) return "нет такого вентилятора";
    std::string key(id);
    Json modes = load_modes();
    if (!duty && !where->control.manual) {
      if (modes.erase(key)) save_modes(modes);
      return std::nullopt;
    }
    if (duty && !modes.contains(key) && !where->control.manual) {
      modes[key] = where->control.mode;
      save_modes(modes);
    }
    int automatic_mode = modes.contains(key) && modes[key].is_number_integer() ? modes[key].get<int>() : 2;
    if (auto r = platform::set_chip_control(where->chip, where->control.index, duty, automatic_mode); !r)
      return r.error();
    if (!duty && modes.erase(key)) save_modes(modes);
    if (duty) driven_.insert(key);
    return std::nullopt;
  }

  // Also the controls an earlier companion drove and never handed back (it was ended).
  void restore() override {
    std::set<std::string> driven = std::exchange(driven_, {});
    Json modes = load_modes();
    for (const auto& [id, mode] : modes.items()) driven.insert(id);
    for (const auto& id : driven) (void)drive(id, std::nullopt);
  }

 private:
  static Json device(std::string id, std::string name, std::string type, Json sensors) {
    return Json{{"id", std::move(id)}, {"name", std::move(name)}, {"type", std::move(type)}, {"parent", nullptr},
                {"sensors", std::move(sensors)}, {"sub", Json::array()}};
  }

  struct Located {
    std::string chip;
    platform::ChipControl control;
  };

  // "/hwmon/<chip>/control/<n>" -> that chip and control, when it exists.
  std::optional<Located> locate(std::string_view id) {
    for (const auto& chip : platform::sensor_chips())
      for (const auto& c : chip.controls)
        if (id == "/hwmon/" + chip.id + "/control/" + std::to_string(c.index)) return Located{chip.id, c};
    return std::nullopt;
  }

  // hw_fan_modes.json of the data directory: driven control id -> the automatic mode it had.
  // The program's data directory, found as the program finds it (the companion is part of its
  // payload and cannot link the program's shell).
  static std::string modes_file() {
    auto local = platform::get_env("LOCALAPPDATA");
    bool usable = local && !local->empty() && (quorvant::core::is_windows_path(*local) || local->front() == '/');
    std::string dir = quorvant::core::join_path(usable ? *local : platform::temp_dir(), "Quorvant");
    return quorvant::core::join_path(dir, "hw_fan_modes.json");
  }
  static Json load_modes() {
    auto text = platform::read_file(modes_file());
    if (!text) return Json::object();
    auto json = quorvant::core::parse_json_strict(*text, "hw_fan_modes.json");
    return json && json->is_object() ? *json : Json::object();
  }
  static void save_modes(const Json& modes) {
    (void)platform::write_file_atomic(modes_file(), quorvant::core::to_pretty(modes));
  }

  std::set<std::string> driven_;  // set by this process and not handed back yet
};

}  // namespace

std::unique_ptr<Source> make_live_source() { return std::make_unique<LiveSource>(); }

}  // namespace hw_companion
