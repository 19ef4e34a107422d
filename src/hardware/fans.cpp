/*
 * Builds the fan view's JSON and carries out the switch-off. The first joins three sources: the
 * stored configuration, one companion snapshot, and the targets the fan worker last published. The
 * second stops that worker, changes the stored configuration and restarts fan control, which then
 * finds it off.
 */
#include "hardware/fans.h"

#include "core/json.h"
#include "core/try.h"
#include "hardware/fan_claim.h"
#include "hardware/fan_config.h"
#include "hardware/fan_control.h"
#include "hardware/hwmon.h"
#include "hardware/json_values.h"
#include "platform/fs.h"
#include "shell/data_dir.h"
#include "shell/elevation.h"

namespace quorvant::hardware {
namespace {

Json sensor_entry(const SensorPair& p) {
  const Hardware& hw = p.hardware;
  const Sensor& s = p.sensor;
  Json j = Json::object();
  j["id"] = s.id;
  j["name"] = s.name;
  j["hw"] = hw.name;
  j["hwType"] = hw.type;
  j["value"] = optional_json(s.value);
  return j;
}

// Needs `s.control` to be set, which the caller checks. A control that no rule drives has no entry
// in `targets` and so gets an empty target, just as when nothing is published.
Json control_entry(const SensorPair& p, const std::vector<Hardware>& devices,
                   const std::optional<std::map<std::string, double>>& targets) {
  const Hardware& hw = p.hardware;
  const Sensor& s = p.sensor;
  Json j = Json::object();
  j["id"] = s.id;
  j["name"] = s.name;
  j["hw"] = hw.name;
  j["value"] = optional_json(s.value);
  // The speed comes from a separate fan sensor, looked up by an id derived from the control's.
  j["rpm"] = optional_json(find_sensor_value(devices, fan_sensor_id(s.id)));
  j["mode"] = s.control->mode;
  j["min"] = s.control->min.value_or(0.0);
  j["gpu"] = hw.type.starts_with("Gpu");
  std::optional<double> target;
  if (targets)
    if (auto it = targets->find(s.id); it != targets->end()) target = it->second;
  j["target"] = optional_json(target);
  return j;
}

}  // namespace

Json fans_info_body() {
  FanConfig config = load_fan_config();
  auto snapshot = hw_list();
  Json temps = Json::array(), fans = Json::array(), controls = Json::array();
  Json info = Json::object();
  info["available"] = snapshot.has_value();
  if (!snapshot) {
    info["error"] = snapshot.error();
    info["pawnio"] = false;
    info["elevated"] = shell::is_elevated();
    info["dry"] = hw_dry_mode();
  } else {
    auto targets = fan_targets();
    for (const auto& p : all_sensors(snapshot->hardware)) {
      const Sensor& s = p.sensor;
      // The same bound as the worker's for curves: 1.0 is dropped, 1.5 kept.
      if (s.type == "Temperature" && s.value && *s.value > 1.0) temps.push_back(sensor_entry(p));
      if (s.type == "Fan") fans.push_back(sensor_entry(p));
      if (s.type == "Control" && s.control) controls.push_back(control_entry(p, snapshot->hardware, targets));
    }
    info["error"] = optional_json(snapshot->error);
    info["pawnio"] = snapshot->pawnio;
    info["elevated"] = shell::is_elevated();
    info["dry"] = snapshot->dry;
  }
  // Set on both paths, so a failed list still yields three empty arrays.
  info["temps"] = std::move(temps);
  info["fans"] = std::move(fans);
  info["controls"] = std::move(controls);
  info["config"] = fan_config_json(config);
  return info;
}

std::expected<void, std::string> fans_stop_body() {
  TRY(claim_fans());  // its hand-back would undo another running copy's duties
  stop_fan_control_and_wait();
  // Stopping is the safe act: it never waits on the stored rules being valid, and it rewrites
  // none of them.
  TRY(write_fan_control_off());
  // Must follow the write: it reloads fans.json, and a stored "enabled" true would start a worker
  // again.
  restart_fan_control();
  return {};
}

}  // namespace quorvant::hardware
