// The fan configuration (fans.json): named fan profiles, each with a rule per fan control, the
// active profile and whether fan control is on.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json_fwd.h"
#include "hardware/oc_settings.h"

namespace quorvant::hardware {

struct FanRule {
  std::string mode;    // "auto", "fixed" or "curve"
  double pct = 0;      // the duty of "fixed"
  std::string sensor;  // the temperature sensor a "curve" follows
  std::vector<CurvePoint> points;
  bool operator==(const FanRule&) const = default;
};

struct FanProfile {
  std::string name;
  std::map<std::string, FanRule> fans;  // control id -> rule
  bool operator==(const FanProfile&) const = default;
};

struct FanConfig {
  std::vector<FanProfile> profiles;
  std::optional<std::string> active;
  bool enabled = false;
  bool operator==(const FanConfig&) const = default;
};

// Reads a configuration from JSON (the file or a command argument): unknown keys ignored,
// missing required keys and wrong types refused, points of exactly two numbers.
std::expected<FanConfig, std::string> read_fan_config(const Json& value);

// The JSON form: keys in the file's order, "active" null when there is none.
Json fan_config_json(const FanConfig& config);

// Whether every profile of a configuration to be saved passes; error: the first rule that fails,
// as the user is told it.
std::expected<void, std::string> check_fan_config(const FanConfig& config);

// Whether a rule passes the checks of a save (mode, duty, sensor and points).
bool fan_rule_valid(const FanRule& rule);

// fans.json, or the empty configuration when it is missing, unreadable or invalid. A rule that
// would not pass a save is read as automatic, so it can never drive a fan.
FanConfig load_fan_config();

// Whether fans.json exists but holds no readable configuration.
bool fan_config_file_invalid();

// Where fan_config_file_invalid's file is kept before it is replaced: "fans.json.bak".
std::string fan_config_backup_path();

// Writes fans.json (pretty, no final line feed, atomically) without checking it. Error: "Не
// сохранились настройки вентиляторов: " and the system's text.
std::expected<void, std::string> write_fan_config(const FanConfig& config);

// Switches fan control off in fans.json and keeps everything else as stored, rules that no longer
// pass validation included: a stored JSON object gets "enabled": false; a missing file becomes the
// empty configuration switched off; a file that is not a JSON object is kept aside
// (fan_config_backup_path) and replaced by that. Error: the failed read, or the write's as for
// write_fan_config.
std::expected<void, std::string> write_fan_control_off();

// Checks the configuration, claims the fans (fan_claim.h), writes fans.json and restarts fan control.
std::expected<void, std::string> save_fan_config(const FanConfig& config);

}  // namespace quorvant::hardware
