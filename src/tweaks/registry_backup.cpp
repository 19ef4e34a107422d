/*
 * Exports the registry keys a tweak's checks name, so that they can be restored by hand after the
 * run. The checks become root and path pairs, repeated pairs are dropped, and each remaining key
 * is exported to its own numbered .reg file in a new folder, next to a README that lists them. The
 * overload taking a tweak only collects the targets; the other one does the work and also accepts
 * targets from elsewhere.
 */
#include "tweaks/registry_backup.h"

#include <cstdio>

#include "core/path_text.h"
#include "core/text.h"
#include "platform/fs.h"
#include "platform/local_time.h"
#include "shell/data_dir.h"
#include "shell/registry_export.h"
#include "tweaks/registry_root.h"

namespace quorvant::tweaks {
namespace {

// Keeps the first of several equal targets, in the given order. Registry paths ignore case, so
// "Software\\X" and "SOFTWARE\\x" under the same root are one key; the root itself must match
// exactly.
std::vector<BackupTarget> existing_unique(const std::vector<BackupTarget>& targets) {
  std::vector<BackupTarget> kept;
  for (const auto& t : targets) {
    bool repeated = false;
    for (const auto& k : kept) repeated = repeated || (k.root == t.root && core::iequals_ascii(k.path, t.path));
    if (!repeated && parse_root_key(t.root, t.path)) kept.push_back(t);
  }
  return kept;
}

// A part of the folder name with everything Windows refuses in a file name, and "..", replaced.
std::string safe_name_part(std::string_view text) {
  std::string out;
  for (char c : text) {
    // Without the cast, the bytes of non-ASCII UTF-8 letters would be negative where char is
    // signed and would be replaced like control characters.
    bool bad = static_cast<unsigned char>(c) < 0x20 || std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos;
    out += bad ? '_' : c;
  }
  // Searches again after each replacement until no pair is left; "..." becomes "__.". Each pass
  // removes two dots, so the loop ends.
  for (size_t at; (at = out.find("..")) != std::string::npos;) out.replace(at, 2, "__");
  return out;
}

// The key a check names, if it names one.
std::optional<BackupTarget> target_of(const Check& check) {
  if (auto* set = std::get_if<Check::Set>(&check.kind)) return BackupTarget{set->h, set->k};
  if (auto* delv = std::get_if<Check::Delv>(&check.kind)) return BackupTarget{delv->h, delv->k};
  if (auto* delk = std::get_if<Check::Delk>(&check.kind)) return BackupTarget{delk->h, delk->k};
  // A service check holds only the service's name, so the path of its key is built here.
  if (auto* svc = std::get_if<Check::Svc>(&check.kind))
    return BackupTarget{"HKLM", "SYSTEM\\CurrentControlSet\\Services\\" + svc->name};
  return std::nullopt;
}

}  // namespace

std::vector<BackupTarget> backup_targets(const std::vector<Check>& checks) {
  std::vector<BackupTarget> targets;
  for (const auto& check : checks)
    if (auto target = target_of(check)) targets.push_back(std::move(*target));
  return targets;
}

// Tries `name`, then "name-2" up to "name-999". A folder that exists already is passed over, not
// reused, so the files of two backups never mix; any other failure gives up at once.
std::optional<std::string> new_backup_folder(const std::string& parent, const std::string& name) {
  if (!platform::create_directories(parent)) return std::nullopt;
  for (int n = 1; n < 1000; ++n) {
    std::string folder = core::join_path(parent, n == 1 ? name : name + "-" + std::to_string(n));
    auto made = platform::create_new_directory(folder);
    if (!made) return std::nullopt;
    if (*made) return folder;
  }
  return std::nullopt;
}

RegistryBackup backup_registry_keys(const Tweak& tweak, std::string_view action,
                                    std::chrono::system_clock::time_point now) {
  return backup_registry_keys(tweak.id, tweak.title, action, backup_targets(tweak.checks), now);
}

RegistryBackup backup_registry_keys(std::string_view id, std::string_view title, std::string_view action,
                                    const std::vector<BackupTarget>& targets, std::chrono::system_clock::time_point now) {
  std::vector<BackupTarget> keys = existing_unique(targets);
  // Left before the folder is made, so a tweak without keys leaves no empty folder behind.
  if (keys.empty()) return {};

  std::string name = platform::format_local_time(now, "%Y-%m-%d_%H-%M-%S") + "_" + safe_name_part(id) + "_" +
                     safe_name_part(action);
  auto created = new_backup_folder(core::join_path(shell::app_data_dir(), "RegistryBackups"), name);
  if (!created) return {};
  const std::string& folder = *created;

  std::string readme = "Сохранено перед «" + std::string(title) + "» (" + std::string(action) + ").\r\n" +
                       "Чтобы вернуть раздел как было, дважды щёлкни нужный .reg.\r\n\r\n";
  std::string failed_keys;
  bool any_saved = false;
  for (size_t n = 1; n <= keys.size(); ++n) {
    std::string key = keys[n - 1].root + "\\" + keys[n - 1].path;
    char file[32];
    // The number is the key's place in the list and is used up even when the export fails, so the
    // third key line of the README belongs to 03.reg.
    std::snprintf(file, sizeof file, "%02zu.reg", n);
    bool ok = shell::export_registry_key(key, "", core::join_path(folder, file)).has_value();
    readme += (ok ? "ok  " : "ERR ") + key + "\r\n";
    any_saved = any_saved || ok;
    if (!ok) failed_keys += (failed_keys.empty() ? "" : ", ") + key;
  }
  (void)platform::write_file_atomic(core::join_path(folder, "README.txt"), readme);

  // One exported key is enough for the folder to be returned; keys that failed beside it are
  // marked ERR in the README.
  if (!any_saved) return {std::nullopt, "Не удалось сохранить разделы реестра: " + failed_keys};
  return {folder, std::nullopt};
}

}  // namespace quorvant::tweaks
