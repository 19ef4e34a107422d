#include <map>
#include <set>
#include <string>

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

  // The first manual duty remembers the chip's own automatic mode; handing back restores that one.
  std::optional<std::string> drive(std::string_view id, std::optional<double> duty) override {
    auto where = locate(id);
    if (!where) return "нет такого вентилятора";
    std::string key(id);
    if (duty && !automatic_.contains(key) && !where->control.manual) automatic_[key] = where->control.mode;
    auto back = automatic_.find(key);
    int automatic_mode = back == automatic_.end() ? 2 : back->second;
    if (auto r = platform::set_chip_control(where->chip, where->control.index, duty, automatic_mode); !r)
      return r.error();
    if (!duty) automatic_.erase(key);
    return std::nullopt;
  }

  void restore() override {
    std::set<std::string> driven;
    for (const auto& [id, mode] : automatic_) driven.insert(id);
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

  std::map<std::string, int> automatic_;  // driven controls -> the automatic mode they had
};

}  // namespace

std::unique_ptr<Source> make_live_source() { return std::make_unique<LiveSource>(); }

}  // namespace hw_companion
