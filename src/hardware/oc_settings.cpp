/*
 * Turns settings and profiles into JSON and back, and keeps the profile list on disk. Reading goes
 * down from list to profile, settings, fan mode and curve point; each level hands its path to the
 * next, and an error found below is adopted by the record above, so it reaches the caller with its
 * place named. The writers use the same key names as the readers, so a key must be changed in
 * both.
 */
#include "hardware/oc_settings.h"

#include "core/json.h"
#include "core/json_record.h"
#include "core/try.h"
#include "platform/fs.h"
#include "platform/regular_file.h"
#include "shell/data_dir.h"

namespace quorvant::hardware {
namespace {

using core::JsonDocument;
using core::JsonNode;
using core::JsonRecord;

constexpr const char* PROFILES_FILE = "oc_profiles.json";

// Reads the points of `key` into `out`; the first bad point fails the record.
void read_points(JsonRecord& r, const JsonNode* points, std::string_view key, std::vector<CurvePoint>& out) {
  // A null `points` adds nothing, and the test of `r` ends the loop once a point has failed.
  for (size_t i = 0; points && i < points->children.size() && r; ++i) {
    if (auto p = read_curve_point(points->children[i], r.path_of(key, i)))
      out.push_back(*p);
    else
      r.adopt(p.error());
  }
}

std::expected<FanMode, std::string> read_fan_mode(const JsonDocument& doc, const JsonNode& v, std::string path) {
  auto r = JsonRecord::at_path(doc, v, std::move(path), "internally tagged enum FanMode");
  std::string mode = r.text("mode");
  FanMode fan = FanAuto{};
  // Each branch tests `r` first, so a mode that could not be read is not also reported as an
  // unknown variant.
  if (r && mode == "fixed") {
    fan = FanFixed{r.u32("pct")};
  } else if (r && mode == "curve") {
    FanCurve curve;
    read_points(r, r.array("points"), "points", curve.points);
    fan = std::move(curve);
  } else if (r && mode != "auto") {
    r.fail_at("mode", "unknown variant `" + mode + "`, expected one of `auto`, `fixed`, `curve`");
  }
  // The check comes last because `fan` may have been filled from a failed read; the value is then
  // dropped.
  if (!r) return std::unexpected(*r.error());
  return fan;
}

// Checks types, not sensible ranges: a powerPct of 900 is read as it stands, and clamp_oc_settings
// fits it to a card later.
std::expected<OcSettings, std::string> read_settings(const JsonDocument& doc, const JsonNode& v, std::string path) {
  auto r = JsonRecord::at_path(doc, v, std::move(path), "struct OcSettings");
  OcSettings s;
  s.core_offset = r.i32("coreOffset");
  s.mem_offset = r.i32("memOffset");
  s.power_pct = r.u32("powerPct");
  s.temp_limit = r.optional_u32("tempLimit");
  // The fan is parsed only while no earlier key has failed, so an error in powerPct, for example,
  // is the one reported.
  if (auto fan_node = r.member("fan"); r && fan_node && *fan_node) {
    if (auto fan = read_fan_mode(doc, **fan_node, r.path_of("fan")))
      s.fan = std::move(*fan);
    else
      r.adopt(fan.error());
  }
  if (!r) return std::unexpected(*r.error());
  return s;
}

std::expected<Profile, std::string> read_profile_at(const JsonDocument& doc, const JsonNode& v, std::string path) {
  auto r = JsonRecord::at_path(doc, v, std::move(path), "struct Profile");
  Profile p;
  p.name = r.text("name");
  if (const JsonNode* settings = r.object("settings")) {
    if (auto s = read_settings(doc, *settings, r.path_of("settings")))
      p.settings = std::move(*s);
    else
      r.adopt(s.error());
  }
  if (!r) return std::unexpected(*r.error());
  return p;
}

}  // namespace

std::expected<CurvePoint, std::string> read_curve_point(const JsonNode& v, const std::string& path) {
  if (v.type != Json::value_t::array) return std::unexpected(path + ": " + core::invalid_type(v, "a tuple of size 2"));
  if (v.children.size() != 2)
    return std::unexpected(path + ": invalid length " + std::to_string(v.children.size()) + ", expected a tuple of size 2");
  // Whole numbers pass too, so [60, 45] becomes 60.0 and 45.0. The test must precede get<double>,
  // which throws on a value of another type. Order and range of the points are not checked here.
  for (const auto& n : v.children)
    if (!n.scalar.is_number()) return std::unexpected(path + ": " + core::invalid_type(n, "f64"));
  return CurvePoint(v.children[0].scalar.get<double>(), v.children[1].scalar.get<double>());
}

std::expected<OcSettings, std::string> read_oc_settings(const Json& value) {
  auto doc = JsonDocument::of(value);
  return read_settings(doc, doc.root(), "");
}

std::expected<Profile, std::string> read_profile(const Json& value) {
  auto doc = JsonDocument::of(value);
  return read_profile_at(doc, doc.root(), "");
}

std::expected<std::vector<Profile>, std::string> read_profiles(const Json& value) {
  if (!value.is_array()) return std::unexpected(core::invalid_type(value, "a sequence"));
  auto doc = JsonDocument::of(value);
  std::vector<Profile> out;
  for (size_t i = 0; i < doc.root().children.size(); ++i) {
    // The first bad profile ends the reading and no partial list is returned; a fault in the third
    // one is reported under "[2]". Names are not compared, so two profiles may share one.
    auto p = TRY(read_profile_at(doc, doc.root().children[i], "[" + std::to_string(i) + "]"));
    out.push_back(std::move(p));
  }
  return out;
}

// Keeps the points in the order given and replaces a "points" already in the object: (40, 30) and
// (60, 50) become [[40.0, 30.0], [60.0, 50.0]].
void write_curve_points(Json& object, const std::vector<CurvePoint>& points) {
  Json list = Json::array();
  for (const auto& [t, d] : points) list.push_back(Json::array({t, d}));
  object["points"] = std::move(list);
}

Json oc_settings_json(const OcSettings& s) {
  Json fan = Json::object();
  if (std::holds_alternative<FanAuto>(s.fan)) {
    fan["mode"] = "auto";
  } else if (const auto* fixed = std::get_if<FanFixed>(&s.fan)) {
    fan["mode"] = "fixed";
    fan["pct"] = fixed->pct;
  } else {
    // Reached for whatever is neither automatic nor fixed. A new alternative in FanMode needs its
    // own branch before this one, or std::get throws.
    fan["mode"] = "curve";
    write_curve_points(fan, std::get<FanCurve>(s.fan).points);
  }
  Json j = Json::object();
  j["coreOffset"] = s.core_offset;
  j["memOffset"] = s.mem_offset;
  j["powerPct"] = s.power_pct;
  j["tempLimit"] = core::optional_json(s.temp_limit);
  j["fan"] = std::move(fan);
  return j;
}

Json profile_json(const Profile& p) {
  Json j = Json::object();
  j["name"] = p.name;
  j["settings"] = oc_settings_json(p.settings);
  return j;
}

std::vector<Profile> load_oc_profiles() {
  auto text = platform::read_regular_file(shell::data_file_path(PROFILES_FILE), platform::RECORD_SIZE_LIMIT);
  if (!text) return {};
  auto json = core::parse_json_strict(*text, PROFILES_FILE);
  if (!json) return {};
  // As read_profiles is all or nothing, one bad profile makes the whole list come back empty.
  return read_profiles(*json).value_or(std::vector<Profile>{});
}

// The file is replaced as a whole, so the caller must pass all profiles to be kept, not just the
// changed one.
std::expected<void, std::string> save_oc_profiles(const std::vector<Profile>& profiles) {
  Json list = Json::array();
  for (const auto& p : profiles) list.push_back(profile_json(p));
  return platform::write_file_atomic(shell::data_file_path(PROFILES_FILE), core::to_pretty(list));
}

}  // namespace quorvant::hardware
