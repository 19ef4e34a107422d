/*
 * Stands in for the owner's page on one program instance, so a helper's requests get answers
 * without a real page. Two event handlers feed a shared reply lambda, which sends each answer back
 * through the instance under the request's own reqId. Consent requests are granted outright, while
 * commands first pass through a small dispatcher. Its status branch runs three commands on the
 * same instance and reshapes their results, dropping malformed preset entries instead of failing.
 */
#include "road/harness/owner_page.h"

namespace quorvant::road {
namespace {

Json page_answer(Instance& owner, const Json& request) {
  std::string cmd = request.value("cmd", "");
  if (cmd == "ping") return {{"ok", true}, {"result", {{"pong", true}}}};
  if (cmd == "status") {
    auto status = owner_status(owner);
    // A failed gathering still produces an answer, with the error text in place of the result.
    if (status) return {{"ok", true}, {"result", *status}};
    return {{"ok", false}, {"error", status.error()}};
  }
  return {{"ok", false}, {"error", "не выполнено"}};
}

// The levels of the catalog's presets, as the page lists them.
Json preset_levels(const Json& catalog) {
  Json levels = Json::array();
  const Json* presets = catalog.contains("presets") ? &catalog["presets"] : nullptr;
  if (!presets || !presets->contains("levels") || !(*presets)["levels"].is_array()) return levels;
  for (const Json& level : (*presets)["levels"]) {
    // Level 0 is kept, while -1, 2.5 or an entry that is not an object is dropped.
    if (!level.is_object() || !level["level"].is_number_integer() || level["level"].get<int>() < 0) continue;
    levels.push_back({{"id", level.value("id", Json(nullptr))}, {"level", level["level"]}, {"name", level.value("name", "")}});
  }
  return levels;
}

// The stored quick-setup runs that are levels.
Json preset_runs(const Json& stored) {
  Json runs = Json::array();
  if (!stored.is_array()) return runs;
  for (const Json& run : stored) {
    if (!run.is_object() || run.value("kind", "") != "level" || !run["started"].is_string()) continue;
    // The stored names change here: started becomes ts and ok becomes applied, with 0 when ok is
    // absent.
    runs.push_back({{"ts", run["started"]}, {"levelName", run.value("name", "")}, {"applied", run.value("ok", 0)}});
  }
  return runs;
}

}  // namespace

std::expected<Json, std::string> owner_status(Instance& owner) {
  // Each result is checked before the next command is sent, so a failure here means the other two
  // never run.
  auto catalog = owner.invoke("load_catalog", Json::object());
  if (!catalog) return std::unexpected(catalog.error());
  auto statuses = owner.invoke("check_status", Json::object());
  if (!statuses) return std::unexpected(statuses.error());
  auto stored = owner.invoke("get_preset_runs", Json::object());
  if (!stored) return std::unexpected(stored.error());
  // Option values are what the page remembers in its own storage; this page remembers none.
  return Json{{"version", catalog->value("version", Json(nullptr))},
              {"build", catalog->value("build", Json(nullptr))},
              {"mode", "standard"},
              {"elevated", catalog->value("elevated", false) == true},
              {"statuses", *statuses},
              {"levels", preset_levels(*catalog)},
              {"presetRuns", preset_runs(*stored)},
              {"options", Json::object()}};
}

void attach_owner_page(Instance& owner) {
  // The handlers hold copies of this lambda, so it may go out of scope, but every copy still
  // refers to the same owner object.
  auto reply = [&owner](const Json& request, const Json& value) {
    (void)owner.invoke("service_ui_reply", Json{{"reqId", request["reqId"]}, {"value", value}});
  };
  owner.on_event("service-request", [reply](const Json& request) { reply(request, {{"allow", true}}); });
  owner.on_event("service-cmd", [&owner, reply](const Json& request) { reply(request, page_answer(owner, request)); });
}

}  // namespace quorvant::road
