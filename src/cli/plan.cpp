#include "cli/plan.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "core/json_record.h"
#include "core/text.h"
#include "platform/fs.h"

namespace quorvant::cli {
namespace {

using core::JsonDocument;
using core::JsonField;
using core::JsonNode;
using core::JsonRecord;
namespace read = core::json_read;

// A member read as `read` reads it, where a value of another type counts as absent.
template <class Read>
auto or_absent(Read read) {
  return [read](const JsonField& f) -> std::expected<std::optional<core::ReadValue<Read>>, std::string> {
    auto value = read(f);
    if (!value) return std::nullopt;
    return std::optional(std::move(*value));
  };
}

// One element of the presets' "levels": its id when a string, its number when a non-negative integer.
struct PresetLevel {
  std::optional<std::string> id;
  std::optional<std::uint64_t> number;
};

// Nothing for an element that is not an object or gives a member twice.
std::optional<PresetLevel> read_level(const JsonDocument& doc, const JsonNode& node) {
  auto r = JsonRecord::open(doc, node, "struct PresetLevel");
  if (!r) return std::nullopt;
  PresetLevel l;
  r->absent_or("id", or_absent(read::text), l.id).absent_or("level", or_absent(read::u64), l.number);
  if (r->error()) return std::nullopt;
  return l;
}

// One element of the presets' "items"; nothing unless its id is a string and its level a
// non-negative integer.
std::optional<std::pair<std::string, std::uint64_t>> read_item(const JsonDocument& doc, const JsonNode& node) {
  auto r = JsonRecord::open(doc, node, "struct PresetItem");
  if (!r) return std::nullopt;
  std::pair<std::string, std::uint64_t> item;
  r->required("id", read::text, item.first).required("level", read::u64, item.second);
  if (r->error()) return std::nullopt;
  return item;
}

// One element of a profile's "tweaks"; nothing unless its id is a string (given once). Its "opts"
// give the options when they are an object.
std::optional<PlannedEntry> read_profile_entry(const JsonDocument& doc, const JsonNode& node) {
  auto r = JsonRecord::open(doc, node, "struct ProfileEntry");
  if (!r) return std::nullopt;
  PlannedEntry entry;
  std::optional<Json> opts;
  r->required("id", read::text, entry.id).optional("opts", read::any, opts);
  if (r->error()) return std::nullopt;
  if (opts) entry.options = profile_options(*opts);
  return entry;
}

bool has_planned_id(const Plan& plan, std::string_view id) {
  return std::any_of(plan.begin(), plan.end(), [&](const PlannedEntry& e) { return e.id == id; });
}

// The number of the first element of `levels` whose id is `level` or whose number reads as it.
std::optional<std::uint64_t> level_number(const JsonDocument& doc, const JsonNode& levels, const std::string& level) {
  for (const JsonNode& node : levels.children) {
    auto candidate = read_level(doc, node);
    if (!candidate) continue;
    bool by_number = candidate->number && std::to_string(*candidate->number) == level;
    if (candidate->id == level || by_number) return candidate->number;
  }
  return std::nullopt;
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
  const JsonDocument doc = JsonDocument::of(presets);
  auto r = JsonRecord::open(doc, doc.root(), "struct Presets");
  const JsonNode* levels = r ? r->optional_array("levels") : nullptr;
  auto number = levels ? level_number(doc, *levels, level) : std::nullopt;
  if (!number) return std::unexpected("нет уровня " + level);

  Plan plan;
  const JsonNode* items = r->optional_array("items");
  if (!items) return plan;
  for (const JsonNode& node : items->children) {
    auto item = read_item(doc, node);
    if (!item || item->second > *number || has_planned_id(plan, item->first)) continue;
    plan.push_back({std::move(item->first), {}});
  }
  return plan;
}

std::expected<void, std::string> add_profile_entries(Plan& plan, const std::string& path) {
  auto bytes = platform::read_file(path);
  if (!bytes) return std::unexpected("не прочитался " + path + ": " + bytes.error());
  if (!core::is_valid_utf8(*bytes))
    return std::unexpected("не прочитался " + path + ": stream did not contain valid UTF-8");
  auto doc = JsonDocument::parse(core::strip_leading_boms(*bytes));
  if (!doc) return std::unexpected("профиль не JSON: " + doc.error());
  auto r = JsonRecord::open(*doc, doc->root(), "struct Profile");
  const JsonNode* tweaks = r ? r->optional_array("tweaks") : nullptr;
  if (!tweaks) return std::unexpected("в профиле нет списка tweaks");
  for (const JsonNode& node : tweaks->children) {
    auto entry = read_profile_entry(*doc, node);
    if (!entry) continue;
    remove_planned_id(plan, entry->id);
    plan.push_back(std::move(*entry));
  }
  return {};
}

}  // namespace quorvant::cli
