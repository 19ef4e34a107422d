/*
 * Turns loaded catalog data into the JSON that the page receives. The loader calls tweak_view once
 * for each entry of its load order and keeps the results in LoadedCatalog, so catalog_reply finds
 * finished views and only has to put them beside the category and module lists. Nothing here
 * changes its input, and an optional field that is not given appears as null instead of being left
 * out.
 */
#include "tweaks/catalog_view.h"

#include "core/path_text.h"
#include "core/text.h"
#include "tweaks/catalog_loader.h"

namespace quorvant::tweaks {
namespace {

using core::optional_json;

// The members of a tweak's view, with room for the one a listing adds.
constexpr size_t TWEAK_VIEW_MEMBERS = 30;

// An empty list gives [] and not null, because the result starts as an array.
Json categories_json(const std::vector<Category>& categories) {
  Json out = Json::array();
  for (const auto& c : categories) out.push_back(Json{{"id", c.id}, {"name", c.name}, {"blurb", c.blurb}});
  return out;
}

Json module_json(const ModuleInfo& m) {
  Json out = Json::object();
  out["id"] = m.id;
  out["name"] = m.name;
  out["blurb"] = m.blurb;
  out["installed"] = m.installed;
  out["compatible"] = m.compatible;
  out["version"] = m.version;
  out["path"] = m.path;
  out["problem"] = optional_json(m.problem);
  out["categories"] = categories_json(m.categories);
  return out;
}

}  // namespace

// The result is text to show: once a character has been replaced, it no longer spells the real
// path.
std::string script_path_text(const Tweak& tweak, std::string_view relative) {
  return core::decode_utf8_lossy(core::join_relative_path(tweak.base_dir, relative));
}

Json tweak_view(const Tweak& t) {
  // Built for every tweak of a listing: the keys are distinct, so members are appended without
  // the object's search for an existing key, into room made once.
  Json v = Json::object();
  auto& members = v.get_ref<Json::object_t&>();
  members.reserve(TWEAK_VIEW_MEMBERS);
  // Appends without looking for an equal key, so a key put twice would stand in the object twice.
  // The order of the calls below is the key order the page gets.
  auto put = [&members](const char* key, Json value) { members.emplace_back(key, std::move(value)); };
  put("id", t.id);
  put("cat", t.cat);
  put("title", t.title);
  put("desc", t.desc);
  put("note", t.note);
  put("format", t.format);
  // A revert of "" gives true as well; only a missing one gives false.
  put("hasRevert", t.revert.has_value());
  put("applyInteractive", t.apply_interactive);
  put("revertInteractive", t.revert_interactive);
  put("reboot", t.reboot);
  put("checkCount", t.checks.size());
  put("scope", t.scope);
  put("applyPath", script_path_text(t, t.apply));
  put("group", optional_json(t.group));
  put("os", optional_json(t.os));
  put("minBuild", optional_json(t.min_build));
  put("maxBuild", optional_json(t.max_build));
  put("risk", optional_json(t.risk));
  put("works", optional_json(t.works));
  put("why", optional_json(t.why));
  put("compat", optional_json(t.compat));
  put("keywords", optional_json(t.keywords));
  put("popular", t.popular);
  put("order", optional_json(t.order));
  put("sub", optional_json(t.sub));
  put("options", optional_json(t.options));
  put("repair", optional_json(t.repair));
  put("ui", optional_json(t.ui));
  return v;
}

Json catalog_reply(const LoadedCatalog& c) {
  Json modules = Json::array();
  for (const auto& m : c.modules) modules.push_back(module_json(m));
  Json out = Json::object();
  out["root"] = c.root;
  out["version"] = c.version;
  out["elevated"] = c.elevated;
  out["categories"] = categories_json(c.categories);
  out["modules"] = std::move(modules);
  // The views are copied, not moved, since the catalog is const and stays usable after the reply.
  out["tweaks"] = c.tweaks;
  out["presets"] = c.presets;
  out["groups"] = c.groups;
  out["build"] = c.build;
  return out;
}

}  // namespace quorvant::tweaks
