// One overclocking setup of an NVIDIA card (OcSettings with its FanMode), a named setup
// (Profile), their JSON form and the profile file oc_profiles.json.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/json_fwd.h"

namespace quorvant::core {
struct JsonNode;
}

namespace quorvant::hardware {

// (temperature °C, duty %)
using CurvePoint = std::pair<double, double>;

struct FanAuto {
  bool operator==(const FanAuto&) const = default;
};
struct FanFixed {
  std::uint32_t pct;
  bool operator==(const FanFixed&) const = default;
};
struct FanCurve {
  std::vector<CurvePoint> points;
  bool operator==(const FanCurve&) const = default;
};
using FanMode = std::variant<FanAuto, FanFixed, FanCurve>;

struct OcSettings {
  std::int32_t core_offset = 0;  // MHz
  std::int32_t mem_offset = 0;   // MHz
  std::uint32_t power_pct = 100;  // of the card's default power limit
  std::optional<std::uint32_t> temp_limit;  // °C; none: the card's factory target
  FanMode fan = FanAuto{};
  bool operator==(const OcSettings&) const = default;
};

// What undoes every setting: offsets 0, power 100 %, no temperature limit, fans automatic.
inline const OcSettings OC_DEFAULTS{};

struct Profile {
  std::string name;
  OcSettings settings;
};

// The fixed offset limits, in MHz, bounds included.
struct OffsetLimits {
  std::int32_t core_min = -500;
  std::int32_t core_max = 250;
  std::int32_t mem_min = -1000;
  std::int32_t mem_max = 1500;
};
inline constexpr OffsetLimits OC_OFFSET_LIMITS{};

// Strict readers: integers only where integers are due (100.0 is refused), "mode" lower case,
// points of exactly two numbers, a key twice refused (by the parser), unknown keys ignored.
// Errors name the field: "settings.powerPct: invalid type: ...".
std::expected<OcSettings, std::string> read_oc_settings(const Json& value);
std::expected<Profile, std::string> read_profile(const Json& value);
std::expected<std::vector<Profile>, std::string> read_profiles(const Json& value);

// One curve point: an array of exactly two numbers. Errors start with `path`.
std::expected<CurvePoint, std::string> read_curve_point(const core::JsonNode& value, const std::string& path);

// The JSON form: every key present (a none tempLimit as null), floats with ".0".
Json oc_settings_json(const OcSettings& settings);
Json profile_json(const Profile& profile);

// Sets `object`["points"] to the curve, each point a two-element array.
void write_curve_points(Json& object, const std::vector<CurvePoint>& points);

// oc_profiles.json: every saved profile in order; empty when the file is missing or broken.
std::vector<Profile> load_oc_profiles();
// Writes the whole list (pretty, no final line feed), atomically. Error: the system's text.
std::expected<void, std::string> save_oc_profiles(const std::vector<Profile>& profiles);

}  // namespace quorvant::hardware
