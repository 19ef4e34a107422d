#include "installed_programs.h"

#include "core/json.h"
#include "core/path_text.h"
#include "core/text.h"
#include "platform/fs.h"
#include "platform/machine_paths.h"
#include "platform/registry.h"
#include "tool.h"

namespace winsim {
namespace {

namespace platform = quorvant::platform;
using quorvant::Json;
using quorvant::platform::PathRefusal;

std::optional<std::pair<platform::RegRoot, std::string>> split_key(std::string_view key) {
  size_t slash = key.find('\\');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view root = key.substr(0, slash);
  if (root == "HKLM") return std::pair{platform::RegRoot::local_machine, std::string(key.substr(slash + 1))};
  if (root == "HKCU") return std::pair{platform::RegRoot::current_user, std::string(key.substr(slash + 1))};
  return std::nullopt;
}

void create_key(std::string_view key, const Json& values) {
  auto named = split_key(key);
  if (!named) return;
  auto created = platform::reg_create(named->first, named->second);
  if (!created || !values.is_object()) return;
  for (auto it = values.begin(); it != values.end(); ++it) {
    if (it.value().is_string()) (void)created->set_value(it.key(), platform::reg_sz(it.value().get<std::string>()));
    if (it.value().is_number_unsigned())
      (void)created->set_value(it.key(), platform::reg_dword(it.value().get<std::uint32_t>()));
  }
}

}  // namespace

bool delete_named_key(std::string_view key) {
  auto named = split_key(key);
  return named && platform::reg_delete_tree(named->first, named->second).has_value();
}

std::optional<std::string> msi_product_key(std::string_view code) {
  for (std::string_view parent : {"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
                                  "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall"}) {
    std::string path = std::string(parent) + "\\" + std::string(code);
    if (platform::reg_open(platform::RegRoot::local_machine, path)) return "HKLM\\" + path;
  }
  return std::nullopt;
}

void apply_uninstall_behaviour(const Json& behaviour) {
  if (!behaviour.is_object()) return;
  if (auto keys = behaviour.find("removeKeys"); keys != behaviour.end() && keys->is_array())
    for (const Json& key : *keys)
      if (key.is_string()) delete_named_key(key.get<std::string>());
  if (auto paths = behaviour.find("removePaths"); paths != behaviour.end() && paths->is_array())
    for (const Json& path : *paths)
      if (auto host = path.is_string() ? machine_file(path.get<std::string>()) : std::unexpected(PathRefusal::bad_name))
        (void)platform::remove_all(host->string());
  if (auto files = behaviour.find("createFiles"); files != behaviour.end() && files->is_object())
    for (auto it = files->begin(); it != files->end(); ++it) {
      auto host = machine_file(it.key());
      if (!host || !it.value().is_string()) continue;
      (void)platform::create_directories(host->parent_path().string());
      (void)platform::write_file(host->string(), it.value().get<std::string>());
    }
  if (auto keys = behaviour.find("createKeys"); keys != behaviour.end() && keys->is_object())
    for (auto it = keys->begin(); it != keys->end(); ++it) create_key(it.key(), it.value());
}

}  // namespace winsim
