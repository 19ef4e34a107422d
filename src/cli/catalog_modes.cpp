/*
 * Answers the command line's list and check modes with JSON documents built from the tweak
 * catalog. Each mode loads the catalog, picks tweaks as pointers into the loaded map, and turns
 * them into views or statuses. The map must therefore stay alive and unchanged until the document
 * is built. A failed load ends the mode with its error before any output is made.
 */
#include "cli/catalog_modes.h"

#include <algorithm>

#include "cli/modes.h"
#include "core/json_members.h"
#include "core/text.h"
#include "core/try.h"
#include "shell/data_root.h"
#include "shell/elevation.h"
#include "shell/windows_version.h"
#include "tweaks/catalog_view.h"
#include "tweaks/check_status.h"
#include "tweaks/snapshot.h"

namespace quorvant::cli {
namespace {

// Sorting gives a stable order whatever the map's own order is. The comparison is textual, so
// "a10" comes before "a2".
std::vector<const tweaks::Tweak*> sorted_by_id(const tweaks::TweakMap& map) {
  std::vector<const tweaks::Tweak*> out;
  out.reserve(map.size());
  for (const auto& [id, tweak] : map) out.push_back(&tweak);
  std::sort(out.begin(), out.end(), [](const tweaks::Tweak* a, const tweaks::Tweak* b) { return a->id < b->id; });
  return out;
}

}  // namespace

std::expected<tweaks::LoadedCatalog, std::string> cli_load_catalog(std::optional<bool> elevated) {
  const auto root = TRY(shell::resolve_data_root());
  // Tests whether an answer was given, not its value: a passed false is used as it is, and only an
  // absent one asks the system.
  return tweaks::load_catalog_from(root, elevated ? *elevated : shell::is_elevated());
}

std::expected<tweaks::TweakMap, std::string> cli_load_tweaks(std::optional<bool> elevated) {
  // The map does not depend on the elevation: without a caller's answer, no child process asks.
  return TRY(cli_load_catalog(elevated.value_or(false))).map;
}

Json list_tweaks_json(const std::vector<const tweaks::Tweak*>& tweaks) {
  Json out = Json::array();
  for (const tweaks::Tweak* tweak : tweaks) {
    Json entry = tweaks::tweak_view(*tweak);
    // Added on top of the shared view, which is left as other callers get it.
    entry["restartExplorer"] = tweak->restart_explorer;
    out.push_back(std::move(entry));
  }
  return out;
}

// Values that cannot be read become 0 or empty text, so all five keys are present in the result.
Json windows_json() {
  shell::WindowsVersionValues values = shell::read_windows_version_values();
  Json out = Json::object();
  out["build"] = shell::parse_build_number(values.current_build.value_or(""));
  out["ubr"] = values.ubr.value_or(0);
  out["display"] = values.display_version.value_or("");
  out["edition"] = values.edition_id.value_or("");
  out["name"] = shell::windows_version_name(values);
  return out;
}

// Keeps the order asked for, skips unknown ids without an error and keeps repeats: "b, a,b" gives
// b, a, b when both exist. "all" counts only as the entire text; inside a list it is looked up as
// an id.
std::vector<const tweaks::Tweak*> select_tweaks_by_ids(std::string_view text, const tweaks::TweakMap& tweaks) {
  if (text == "all") return sorted_by_id(tweaks);
  std::vector<const tweaks::Tweak*> out;
  for (size_t start = 0;;) {
    size_t comma = text.find(',', start);
    std::string id = core::trim_unicode(text.substr(start, comma == std::string_view::npos ? text.npos : comma - start));
    if (auto it = tweaks.find(id); it != tweaks.end()) out.push_back(&it->second);
    if (comma == std::string_view::npos) break;
    // After a trailing comma, start equals the text's length, which substr still accepts; it
    // yields an empty last piece.
    start = comma + 1;
  }
  return out;
}

// Keyed by id, so a tweak selected twice appears once. All checks read the same snapshot and
// describe one moment.
std::map<std::string, tweaks::TweakStatus> check_statuses(const std::vector<const tweaks::Tweak*>& tweaks,
                                                          const tweaks::SystemState& snapshot) {
  std::map<std::string, tweaks::TweakStatus> statuses;
  for (const tweaks::Tweak* tweak : tweaks) statuses[tweak->id] = tweaks::aggregate_checks(tweak->checks, snapshot);
  return statuses;
}

Json statuses_json(const std::map<std::string, tweaks::TweakStatus>& statuses) {
  Json out = Json::object();
  for (const auto& [id, status] : statuses) core::append_member(out, id, tweaks::status_text(status));
  return out;
}

// Without a value for --check, every tweak is checked. The snapshot is taken for the selected
// tweaks only, so a short list reads less of the system.
ModeResult check_mode(const CliArgs& args) {
  std::string ids = args.value("--check").value_or("all");
  const tweaks::TweakMap tweaks = TRY(cli_load_tweaks());
  std::vector<const tweaks::Tweak*> selected = select_tweaks_by_ids(ids, tweaks);
  Json doc = Json::object();
  doc["statuses"] = statuses_json(check_statuses(selected, tweaks::snapshot_for_tweaks(selected)));
  return doc;
}

ModeResult list_mode(const CliArgs&) {
  // Asked once: each answer starts a child process.
  bool elevated = shell::is_elevated();
  // Passing the answer on keeps the loaded catalog consistent with the "elevated" value reported
  // below.
  const tweaks::TweakMap tweaks = TRY(cli_load_tweaks(elevated));
  Json doc = Json::object();
  doc["elevated"] = elevated;
  doc["tweaks"] = list_tweaks_json(sorted_by_id(tweaks));
  doc["windows"] = windows_json();
  return doc;
}

}  // namespace quorvant::cli
