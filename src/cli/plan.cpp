#include "cli/plan.h"

#include <algorithm>

#include "core/text.h"
#include "platform/fs.h"

namespace quorvant::cli {
namespace {

bool is_non_negative_integer(const Json& value) {
  return value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0);
}

bool has_planned_id(const Plan& plan, std::string_view id) {
  return std::any_of(plan.begin(), plan.end(), [&](const PlannedEntry& e) { return e.id == id; });
}

}  // namespace

RunOptions cli_run_options(std::span<const std::string> argv) {
  RunOptions options;
  for (size_t i = 0; i + 1 < argv.size(); ++i) {
    if (argv[i] != "--opt") continue;
    const std::string& pair = argv[i + 1];
    size_t eq = pair.find('=');
    if (eq != std::string::npos) options[pair.substr(0, eq)] = pair.substr(eq + 1);
  }
  return options;
}

void remove_planned_id(Plan& plan, std::string_view id) {
  std::erase_if(plan, [&](const PlannedEntry& e) { return e.id == id; });
}

RunOptions profile_options(const Json& opts) {
  RunOptions options;
  if (!opts.is_object()) return options;
  for (auto it = opts.begin(); it != opts.end(); ++it)
    if (it.value().is_string()) options[it.key()] = it.value().get<std::string>();
  return options;
}

std::expected<Plan, std::string> level_plan(const Json& presets, const std::string& level) {
  const std::string missing = "нет уровня " + level;
  if (!presets.is_object() || !presets.contains("levels") || !presets["levels"].is_array())
    return std::unexpected(missing);
  const Json* match = nullptr;
  for (const Json& candidate : presets["levels"]) {
    if (!candidate.is_object()) continue;
    bool by_id = candidate.contains("id") && candidate["id"].is_string() && candidate["id"] == level;
    bool by_number = candidate.contains("level") && is_non_negative_integer(candidate["level"]) &&
                     std::to_string(candidate["level"].get<std::uint64_t>()) == level;
    if (by_id || by_number) {
      match = &candidate;
      break;
    }
  }
  if (!match || !match->contains("level") || !is_non_negative_integer((*match)["level"]))
    return std::unexpected(missing);
  std::uint64_t number = (*match)["level"].get<std::uint64_t>();

  Plan plan;
  if (!presets.contains("items") || !presets["items"].is_array()) return plan;
  for (const Json& item : presets["items"]) {
    if (!item.is_object() || !item.contains("id") || !item["id"].is_string()) continue;
    if (!item.contains("level") || !is_non_negative_integer(item["level"])) continue;
    std::string id = item["id"];
    if (item["level"].get<std::uint64_t>() > number || has_planned_id(plan, id)) continue;
    plan.push_back({std::move(id), {}});
  }
  return plan;
}

std::expected<void, std::string> add_profile_entries(Plan& plan, const std::string& path) {
  auto bytes = platform::read_file(path);
  if (!bytes) return std::unexpected("не прочитался " + path + ": " + bytes.error());
  if (!core::is_valid_utf8(*bytes))
    return std::unexpected("не прочитался " + path + ": stream did not contain valid UTF-8");
  auto profile = core::parse_json_strict(core::strip_leading_boms(*bytes), "",
                                         {core::DuplicateKeys::keep_last});
  if (!profile) return std::unexpected("профиль не JSON: " + profile.error());
  if (!profile->is_object() || !profile->contains("tweaks") || !(*profile)["tweaks"].is_array())
    return std::unexpected("в профиле нет списка tweaks");
  for (const Json& entry : (*profile)["tweaks"]) {
    if (!entry.is_object() || !entry.contains("id") || !entry["id"].is_string()) continue;
    std::string id = entry["id"];
    RunOptions options = entry.contains("opts") ? profile_options(entry["opts"]) : RunOptions{};
    remove_planned_id(plan, id);
    plan.push_back({std::move(id), std::move(options)});
  }
  return {};
}

}  // namespace quorvant::cli
