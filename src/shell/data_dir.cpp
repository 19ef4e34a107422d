#include "shell/data_dir.h"

#include "core/path_text.h"
#include "platform/env.h"
#include "platform/fs.h"

namespace quorvant::shell {

std::string app_data_dir() {
  // An empty or relative LOCALAPPDATA would put the directory below the current folder, where
  // removing the program would later delete it; such a value counts as unset.
  auto local = platform::get_env("LOCALAPPDATA");
  bool usable = local && !local->empty() && (core::is_windows_path(*local) || local->front() == '/');
  std::string base = usable ? *local : platform::temp_dir();
  std::string dir = core::join_path(base, "Quorvant");

  std::string current = core::join_path(dir, "RegistryBackups");
  std::string legacy = core::join_path(dir, "backups");
  if (!platform::path_exists(current) && platform::is_directory(legacy)) (void)platform::rename_path(legacy, current);
  (void)platform::create_directories(current);
  return dir;
}

std::string data_file_path(std::string_view name) { return core::join_path(app_data_dir(), name); }

}  // namespace quorvant::shell
