#include "shell/machine_data_dir.h"

#include "core/path_text.h"
#include "shell/data_dir.h"

namespace quorvant::shell {

std::string machine_data_dir() {
  auto shared = folder_variable("ProgramData");
  return shared ? core::join_path(*shared, "Quorvant") : app_data_dir();
}

std::string machine_data_file_path(std::string_view name) { return core::join_path(machine_data_dir(), name); }

}  // namespace quorvant::shell
