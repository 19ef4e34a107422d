/*
 * Picks a folder under ProgramData or, without one, the user's data directory, and can claim the
 * shared folder before use.
 */
#include "shell/machine_data_dir.h"

#include "core/path_text.h"
#include "core/try.h"
#include "platform/own_folder.h"
#include "platform/write_guard.h"
#include "shell/data_dir.h"

namespace quorvant::shell {

std::string machine_data_dir() {
  auto shared = folder_variable("ProgramData");
  return shared ? core::join_path(*shared, "Quorvant") : app_data_dir();
}

std::string machine_data_file_path(std::string_view name) { return core::join_path(machine_data_dir(), name); }

std::expected<std::string, std::string> own_machine_data_dir() {
  std::string dir = machine_data_dir();
  if (!folder_variable("ProgramData")) return dir;
  TRY(platform::make_own_folder(dir));
  // Reached only once the folder is the program's own, since TRY returns early on failure.
  platform::guard_writes_below(dir);
  return dir;
}

}  // namespace quorvant::shell
