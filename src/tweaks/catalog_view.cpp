#include "tweaks/catalog_view.h"

#include "core/path_text.h"
#include "core/text.h"
#include "tweaks/catalog_loader.h"

namespace quorvant::tweaks {
namespace {

using core::optional_json;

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

std::string script_path_text(const Tweak& tweak, std::string_view relative) {
  return core::decode_utf8_lossy(core::join_relative_path(tweak.base_dir, relative));
}

Json tweak_view(const Tweak& t) {
  Json v = Json::object();
  v["id"] = t.id;
  v["cat"] = t.cat;
  v["title"] = t.title;
  v["desc"] = t.desc;
  v["note"] = t.note;
  v["format"] = t.format;
  v["hasRevert"] = t.revert.has_value();
  v["applyInteractive"] = t.apply_interactive;
  v["revertInteractive"] = t.revert_interactive;
  v["reboot"] = t.reboot;
  v["checkCount"] = t.checks.size();
  v["scope"] = t.scope;
  v["applyPath"] = script_path_text(t, t.apply);
  v["group"] = optional_json(t.group);
  v["os"] = optional_json(t.os);
  v["minBuild"] = optional_json(t.min_build);
  v["maxBuild"] = optional_json(t.max_build);
  v["risk"] = optional_json(t.risk);
  v["works"] = optional_json(t.works);
  v["why"] = optional_json(t.why);
  v["compat"] = optional_json(t.compat);
  v["keywords"] = optional_json(t.keywords);
  v["popular"] = t.popular;
  v["order"] = optional_json(t.order);
  v["sub"] = optional_json(t.sub);
  v["options"] = optional_json(t.options);
  v["repair"] = optional_json(t.repair);
  v["ui"] = optional_json(t.ui);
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
  out["tweaks"] = c.tweaks;
  out["presets"] = c.presets;
  out["groups"] = c.groups;
  out["build"] = c.build;
  return out;
}

}  // namespace quorvant::tweaks
