#include "tweaks/catalog_loader.h"

#include "core/path_text.h"
#include "core/text.h"
#include "core/try.h"
#include "platform/fs.h"
#include "shell/payloads.h"
#include "shell/windows_version.h"
#include "tweaks/catalog_view.h"

namespace quorvant::tweaks {
namespace {

constexpr std::string_view MODULE_ID = "security";
constexpr std::string_view MODULE_NAME = "Защитник и безопасность";
constexpr std::string_view MODULE_BLURB = "Защитник, SmartScreen, UAC, Центр безопасности, запрет запуска программ.";

// The whole file as UTF-8 text; the error names the path and what went wrong. A file of the
// unpacked tweak payload is checked against the payload (and unpacked again when altered), and
// the bytes checked are the bytes parsed: the file is read once.
std::expected<std::string, std::string> read_text_file(const std::string& path) {
  std::string bytes = TRY(shell::read_payload_file(path));
  if (!core::is_valid_utf8(bytes)) return std::unexpected(path + ": stream did not contain valid UTF-8");
  return bytes;
}

// Fills `module` from the module folder; `map` and `order` take its accepted tweaks.
void load_module(ModuleInfo& module, const std::string& folder, TweakMap& map, std::vector<std::string>& order) {
  std::string file = core::join_path(folder, "module.json");
  if (!platform::is_regular_file(file)) return;
  module.installed = true;
  auto text = read_text_file(file);
  if (!text) {
    module.problem = text.error();
    return;
  }
  auto parsed = read_module_file(*text);
  if (!parsed) {
    module.problem = file + ": " + parsed.error();
    return;
  }
  if (parsed->app != "quorvant" || parsed->id != MODULE_ID) {
    module.problem = "module.json от другой программы";
    return;
  }
  if (parsed->module_api != 1) {
    module.problem = "модуль для другой версии программы (формат " + std::to_string(parsed->module_api) + ", нужен 1)";
    return;
  }
  module.compatible = true;
  module.version = parsed->version;
  module.name = parsed->name;
  module.blurb = parsed->blurb;
  module.categories = std::move(parsed->categories);
  for (auto& tweak : parsed->tweaks) {
    if (map.contains(tweak.id)) continue;  // catalog entries, and earlier module entries, win
    tweak.scope = "security";
    tweak.base_dir = folder;
    order.push_back(tweak.id);
    std::string id = tweak.id;
    map.emplace(std::move(id), std::move(tweak));
  }
}

// The running Windows build from HKLM's CurrentVersion key, 0 when it cannot be read.
std::uint32_t windows_build_number() {
  return shell::parse_build_number(shell::read_windows_version_values().current_build.value_or(""));
}

}  // namespace

std::expected<LoadedCatalog, std::string> load_catalog_from(std::string_view data_root, bool elevated) {
  std::string root(data_root);
  std::string tweaks_dir = core::join_path(root, "tweaks");
  std::string catalog_path = core::join_path(tweaks_dir, "catalog.json");
  auto text = TRY(read_text_file(catalog_path));
  auto file = read_catalog_file(text);
  if (!file) return std::unexpected(catalog_path + ": " + file.error());
  if (file->app != "quorvant") return std::unexpected("catalog.json не от Кворванта");

  LoadedCatalog out;
  std::vector<std::string> order;
  order.reserve(file->tweaks.size());
  for (auto& tweak : file->tweaks) {
    tweak.scope = "main";
    tweak.base_dir = tweaks_dir;
    order.push_back(tweak.id);
    std::string id = tweak.id;
    out.map.insert_or_assign(std::move(id), std::move(tweak));  // a later duplicate replaces the earlier record
  }

  std::string module_folder = core::join_path(core::join_path(root, "modules"), MODULE_ID);
  ModuleInfo module{std::string(MODULE_ID), std::string(MODULE_NAME), std::string(MODULE_BLURB), false, false, "",
                    core::decode_utf8_lossy(module_folder), std::nullopt, {}};
  load_module(module, module_folder, out.map, order);
  out.modules.push_back(std::move(module));

  out.root = core::decode_utf8_lossy(root);
  out.version = std::move(file->version);
  out.elevated = elevated;
  out.categories = std::move(file->categories);
  out.tweaks.reserve(order.size());
  for (const auto& id : order) out.tweaks.push_back(tweak_view(out.map.at(id)));
  out.presets = std::move(file->presets);
  out.groups = std::move(file->groups);
  out.build = windows_build_number();
  return out;
}

}  // namespace quorvant::tweaks
