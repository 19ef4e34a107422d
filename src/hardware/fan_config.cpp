/*
 * Reads, checks and stores the fan profiles kept in fans.json. Shape and values are judged
 * separately: read_fan_config looks at members and their types, check_fan_config refuses bad
 * values on a save, and load_fan_config turns a bad rule to auto. Saving runs in a fixed order:
 * check, exit test, claim, write, restart. write_fan_control_off goes another way and edits the
 * stored JSON directly, so it works even on a document the typed reader would refuse.
 */
#include "hardware/fan_config.h"

#include <cmath>

#include "core/json.h"
#include "core/json_record.h"
#include "core/text.h"
#include "core/try.h"
#include "hardware/exit_gate.h"
#include "hardware/fan_claim.h"
#include "hardware/fan_control.h"
#include "platform/fs.h"
#include "platform/regular_file.h"
#include "shell/data_dir.h"

namespace quorvant::hardware {
namespace {

using core::JsonDocument;
using core::JsonNode;
using core::JsonRecord;

constexpr const char* CONFIG_FILE = "fans.json";
constexpr size_t NAME_MAX_CODE_POINTS = 60;
constexpr double CURVE_RULE_MAX_TEMPERATURE = 120.0;

std::expected<FanRule, std::string> read_rule(const JsonDocument& doc, const JsonNode& v, std::string path) {
  auto r = JsonRecord::at_path(doc, v, std::move(path), "struct FanRule");
  FanRule rule;
  rule.mode = r.text("mode");
  rule.pct = r.number_or("pct", 0);
  rule.sensor = r.text_or("sensor", "");
  // A record error ends the loop, and adopt makes a bad point's error the rule's own; the test
  // after it returns that error, so a half-read rule is not handed out.
  if (const JsonNode* points = r.optional_array("points"))
    for (size_t i = 0; i < points->children.size() && r; ++i) {
      if (auto p = read_curve_point(points->children[i], r.path_of("points", i)))
        rule.points.push_back(*p);
      else
        r.adopt(p.error());
    }
  if (!r) return std::unexpected(*r.error());
  return rule;
}

std::expected<FanProfile, std::string> read_profile(const JsonDocument& doc, const JsonNode& v, std::string path) {
  auto r = JsonRecord::at_path(doc, v, std::move(path), "struct FanProfile");
  FanProfile profile;
  profile.name = r.text("name");
  if (const JsonNode* fans = r.object("fans"))
    for (size_t i = 0; i < fans->children.size() && r; ++i) {
      // names runs parallel to children: entry i holds the key of child i. The key becomes the
      // fan's id and part of the path given to read_rule.
      const std::string& id = fans->names[i].key;
      if (auto rule = read_rule(doc, fans->children[i], r.path_of("fans") + "." + id))
        profile.fans[id] = std::move(*rule);
      else
        r.adopt(rule.error());
    }
  if (!r) return std::unexpected(*r.error());
  return profile;
}

size_t code_points(const std::string& text) {
  size_t n = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so 60 Cyrillic letters count
  // as 60 although they take 120 bytes.
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

bool in_range(double v, double lo, double hi) { return v >= lo && v <= hi; }  // NaN is out

}  // namespace

std::expected<FanConfig, std::string> read_fan_config(const Json& value) {
  auto doc = JsonDocument::of(value);
  auto r = JsonRecord::at_path(doc, doc.root(), "", "struct FanConfig");
  FanConfig config;
  if (const JsonNode* profiles = r.array("profiles"))
    for (size_t i = 0; i < profiles->children.size() && r; ++i) {
      if (auto p = read_profile(doc, profiles->children[i], r.path_of("profiles", i)))
        config.profiles.push_back(std::move(*p));
      else
        r.adopt(p.error());
    }
  config.active = r.optional_text("active");
  config.enabled = r.boolean("enabled");
  if (!r) return std::unexpected(*r.error());
  return config;
}

// The keys have to match those the readers above ask for, or a saved file would not load.
Json fan_config_json(const FanConfig& config) {
  Json profiles = Json::array();
  for (const auto& p : config.profiles) {
    Json fans = Json::object();
    for (const auto& [id, rule] : p.fans) {
      Json j = Json::object();
      j["mode"] = rule.mode;
      j["pct"] = rule.pct;
      j["sensor"] = rule.sensor;
      write_curve_points(j, rule.points);
      fans[id] = std::move(j);
    }
    Json profile = Json::object();
    profile["name"] = p.name;
    profile["fans"] = std::move(fans);
    profiles.push_back(std::move(profile));
  }
  Json j = Json::object();
  j["profiles"] = std::move(profiles);
  j["active"] = core::optional_json(config.active);
  j["enabled"] = config.enabled;
  return j;
}

bool fan_rule_valid(const FanRule& rule) {
  if (rule.mode == "auto") return true;
  if (rule.mode == "fixed") return in_range(rule.pct, 0, 100);
  // A curve needs a sensor and at least two points; any mode other than the three named is refused
  // here too.
  if (rule.mode != "curve" || rule.sensor.empty() || rule.points.size() < 2) return false;
  // Each point is a temperature, then a percentage, bounds included: (120, 100) passes and (121,
  // 100) fails.
  for (const auto& [t, d] : rule.points)
    if (!in_range(d, 0, 100) || !in_range(t, 0, CURVE_RULE_MAX_TEMPERATURE)) return false;
  return true;
}

std::expected<void, std::string> check_fan_config(const FanConfig& config) {
  for (const auto& p : config.profiles) {
    if (core::trim_unicode(p.name).empty() || code_points(p.name) > NAME_MAX_CODE_POINTS)
      return std::unexpected("У профиля должно быть имя (до 60 символов)");
    for (const auto& [id, rule] : p.fans) {
      if (id.empty() || id.front() != '/') return std::unexpected("неверный вентилятор " + id);
      if (!fan_rule_valid(rule)) return std::unexpected("«" + p.name + "»: неверная настройка вентилятора");
    }
  }
  return {};
}

namespace {

std::expected<std::string, platform::FileReadError> read_config_text(const std::string& path) {
  return platform::read_regular_file(path, platform::RECORD_SIZE_LIMIT);
}

// The file's configuration; nothing when it is missing, an error when it cannot be used.
std::expected<std::optional<FanConfig>, std::string> read_config_file() {
  auto text = read_config_text(shell::data_file_path(CONFIG_FILE));
  if (!text) {
    if (text.error().kind == platform::FileReadErrorKind::not_found) return std::nullopt;
    return std::unexpected(text.error().message);
  }
  auto json = TRY(core::parse_json_strict(*text, CONFIG_FILE));
  auto config = TRY(read_fan_config(json));
  return std::optional<FanConfig>(std::move(config));
}

}  // namespace

// A missing file is not invalid: read_config_file then succeeds with an empty optional.
bool fan_config_file_invalid() { return !read_config_file().has_value(); }

std::string fan_config_backup_path() { return shell::data_file_path("fans.json.bak"); }

FanConfig load_fan_config() {
  // An unusable file and a missing one end alike here, in a default configuration;
  // fan_config_file_invalid tells them apart.
  auto config = read_config_file().value_or(std::nullopt);
  if (!config) return {};
  // Only the copy in memory changes. One bad rule costs that fan its setting, while the other fans
  // and the profile stay.
  for (auto& p : config->profiles)
    for (auto& [id, rule] : p.fans)
      if (!fan_rule_valid(rule)) rule.mode = "auto";
  return *config;
}

namespace {

// A failed write of fans.json, said in Russian with the system's detail after it.
std::expected<void, std::string> write_config_text(const std::string& path, const std::string& text) {
  auto written = platform::write_file_atomic(path, text);
  if (!written) return std::unexpected("Не сохранились настройки вентиляторов: " + written.error());
  return written;
}

}  // namespace

std::expected<void, std::string> write_fan_config(const FanConfig& config) {
  return write_config_text(shell::data_file_path(CONFIG_FILE), core::to_pretty(fan_config_json(config)));
}

std::expected<void, std::string> write_fan_control_off() {
  std::string path = shell::data_file_path(CONFIG_FILE);
  auto text = read_config_text(path);
  if (text) {
    // Changing one key in the parsed document keeps the profiles and unknown keys, even if
    // read_fan_config would refuse them. Text such as [] parses but is no object, so it goes to
    // the backup step below.
    if (auto json = core::parse_json_strict(*text, CONFIG_FILE); json && json->is_object()) {
      (*json)["enabled"] = false;
      return write_config_text(path, core::to_pretty(*json));
    }
    (void)platform::write_file_atomic(fan_config_backup_path(), *text);  // the bytes read, whatever is there now
  } else if (text.error().kind == platform::FileReadErrorKind::failed) {
    // A read that failed outright leaves the file untouched, since replacing it would lose the
    // profiles without a backup.
    return std::unexpected(text.error().message);
  }
  // Missing, or no regular file (a link, a pipe, too large): replaced, never followed.
  return write_fan_config(FanConfig{});
}

std::expected<void, std::string> save_fan_config(const FanConfig& config) {
  // Checked before the claim, which lasts as long as the process, so a bad configuration does not
  // take the fans.
  TRY(check_fan_config(config));
  if (hw_exiting()) return std::unexpected(HW_EXITING);  // no loop may start behind the exit's hand-back
  TRY(claim_fans());  // another running copy's fans are left alone
  TRY(write_fan_config(config));
  // Reached only after a successful write, so a failed save does not restart the control.
  restart_fan_control();
  return {};
}

}  // namespace quorvant::hardware
