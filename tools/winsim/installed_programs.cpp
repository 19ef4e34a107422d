/*
 * Carries out the registry and disk changes of a simulated uninstall, and decides whether a
 * product's install folder may go as a whole. Keys arrive as one text with the root in front,
 * which split_key turns into the root and subpath the platform calls take. product_folder gives up
 * at the first check that fails, while apply_uninstall_behaviour works through a JSON description
 * and ignores single failures. No state is kept between calls: the registry is read anew each
 * time.
 */
#include "installed_programs.h"

#include "core/json.h"
#include "core/path_text.h"
#include "core/text.h"
#include "platform/env.h"
#include "platform/file_names.h"
#include "platform/fs.h"
#include "platform/machine_paths.h"
#include "platform/name_fold.h"
#include "platform/registry.h"
#include "programs/shared_places.h"
#include "tool.h"

namespace winsim {
namespace {

namespace platform = quorvant::platform;
namespace core = quorvant::core;
using quorvant::Json;
using quorvant::platform::PathRefusal;

// Cuts at the first backslash: "HKLM\\SOFTWARE\\X" gives local_machine and "SOFTWARE\\X". The root
// must match exactly, so "hklm" or "HKEY_LOCAL_MACHINE" gives nothing, and callers then do
// nothing.
std::optional<std::pair<platform::RegRoot, std::string>> split_key(std::string_view key) {
  size_t slash = key.find('\\');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view root = key.substr(0, slash);
  if (root == "HKLM") return std::pair{platform::RegRoot::local_machine, std::string(key.substr(slash + 1))};
  if (root == "HKCU") return std::pair{platform::RegRoot::current_user, std::string(key.substr(slash + 1))};
  return std::nullopt;
}

// The key is created even when `values` is no object; it then simply gets no values.
void create_key(std::string_view key, const Json& values) {
  auto named = split_key(key);
  if (!named) return;
  auto created = platform::reg_create(named->first, named->second);
  if (!created || !values.is_object()) return;
  for (auto it = values.begin(); it != values.end(); ++it) {
    if (it.value().is_string()) (void)created->set_value(it.key(), platform::reg_sz(it.value().get<std::string>()));
    // Parsed JSON holds whole numbers from zero up as unsigned, so 1 becomes a DWORD while -1, 1.5
    // and true are passed over.
    if (it.value().is_number_unsigned())
      (void)created->set_value(it.key(), platform::reg_dword(it.value().get<std::uint32_t>()));
  }
}

// Spelled with the root in front, so that a view plus a subkey name has the same form as
// msi_product_key's result.
constexpr std::string_view UNINSTALL_VIEWS[] = {
    "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
    "HKLM\\SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
    "HKCU\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall"};

// The added backslash keeps siblings apart: "c:\\app" is above "c:\\app\\bin" but not above
// "c:\\apps". The comparison is exact, so both sides must be file_name_key results.
bool is_or_above(const std::string& p, const std::string& v) { return p == v || v.starts_with(p + "\\"); }

// An InstallLocation as entries write it, perhaps in double quotes.
std::string unquoted(std::string text) {
  while (text.starts_with('"')) text.erase(0, 1);
  while (text.ends_with('"')) text.pop_back();
  return text;
}

// The file-name keys of the install folders other Uninstall entries than `own_key` name.
std::vector<std::string> other_products_folders(std::string_view own_key) {
  std::vector<std::string> keys;
  for (std::string_view view : UNINSTALL_VIEWS) {
    auto named = split_key(view);
    // A view that can't be opened passes its error on to `subkeys`, which the loop reads as an
    // empty list, so the other views still count.
    auto parent = named ? platform::reg_open(named->first, named->second) : std::unexpected(platform::RegError::not_found);
    auto subkeys = parent ? parent->subkeys() : std::unexpected(parent.error());
    for (const std::string& name : subkeys.value_or(std::vector<std::string>{})) {
      // Without this skip the product's own folder would count as another product's, and
      // product_folder would refuse it.
      if (platform::same_name(std::string(view) + "\\" + name, own_key)) continue;
      auto entry = platform::reg_open(named->first, named->second + "\\" + name);
      std::string folder = unquoted(entry ? entry->text("InstallLocation").value_or("") : "");
      if (core::is_windows_path(folder)) keys.push_back(platform::file_name_key(folder));
    }
  }
  return keys;
}

}  // namespace

// The text checks and the mapping to a host path come first and the walk over the Uninstall
// entries last, so a location refused early costs no registry reads. Checks compare the Windows
// form of the path, but the result is the host path.
std::optional<std::filesystem::path> product_folder(std::string_view location, std::string_view own_key) {
  std::string folder = unquoted(std::string(location));
  if (!core::is_windows_path(folder)) return std::nullopt;
  auto host = machine_file(folder);
  if (!host) return std::nullopt;
  // The place that would go, ".." and trailing dots taken as Windows takes them.
  std::string p = platform::file_name_key(platform::windows_path_of(*host));
  // Two characters have room for a drive letter and its colon, and no folder.
  if (p.size() <= 2) return std::nullopt;  // a drive root
  // The leftover gate's own rule: a place Windows, a user or Microsoft keeps, at any depth where the
  // whole tree is theirs.
  if (quorvant::programs::SharedPlaces().is_shared(p)) return std::nullopt;
  // With another entry at "c:\\apps\\other", the location "c:\\apps" is refused because removing
  // it would take that product along. The test runs one way: a folder inside another product's
  // folder passes it.
  for (const std::string& kept : other_products_folders(own_key))
    if (is_or_above(p, kept)) return std::nullopt;
  return *host;
}

// An unknown root gives false too, just like a deletion that fails.
bool delete_named_key(std::string_view key) {
  auto named = split_key(key);
  return named && platform::reg_delete_tree(named->first, named->second).has_value();
}

// The 64-bit path is tried first and wins when both hold the code. The result carries its root, so
// it fits both delete_named_key and `own_key` of product_folder.
std::optional<std::string> msi_product_key(std::string_view code) {
  for (std::string_view parent : {"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
                                  "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall"}) {
    std::string path = std::string(parent) + "\\" + std::string(code);
    if (platform::reg_open(platform::RegRoot::local_machine, path)) return "HKLM\\" + path;
  }
  return std::nullopt;
}

// Each section is optional, and one of the wrong type is skipped. Removals run before creations,
// so a key or file named in both is there at the end.
void apply_uninstall_behaviour(const Json& behaviour) {
  if (!behaviour.is_object()) return;
  if (auto keys = behaviour.find("removeKeys"); keys != behaviour.end() && keys->is_array())
    for (const Json& key : *keys)
      if (key.is_string()) delete_named_key(key.get<std::string>());
  // An element that isn't text is given the error of a refused path, so one test passes over both.
  if (auto paths = behaviour.find("removePaths"); paths != behaviour.end() && paths->is_array())
    for (const Json& path : *paths)
      if (auto host = path.is_string() ? machine_file(path.get<std::string>()) : std::unexpected(PathRefusal::bad_name))
        (void)platform::remove_all(host->string());
  if (auto files = behaviour.find("createFiles"); files != behaviour.end() && files->is_object())
    for (auto it = files->begin(); it != files->end(); ++it) {
      // Here the JSON keys are the paths and the values the file contents. Parent folders are made
      // first, which lets a file return to a folder that removePaths has just deleted.
      auto host = machine_file(it.key());
      if (!host || !it.value().is_string()) continue;
      (void)platform::create_directories(host->parent_path().string());
      (void)platform::write_file(host->string(), it.value().get<std::string>());
    }
  if (auto keys = behaviour.find("createKeys"); keys != behaviour.end() && keys->is_object())
    for (auto it = keys->begin(); it != keys->end(); ++it) create_key(it.key(), it.value());
}

}  // namespace winsim
