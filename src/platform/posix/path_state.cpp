#include "platform/path_state.h"

#include <cerrno>
#include <sys/stat.h>

#include "core/path_text.h"
#include "core/text.h"
#include "platform/fs.h"
#include "platform/machine_settings.h"

namespace quorvant::platform {

std::expected<bool, std::string> path_present(std::string_view path) {
  // The machine root's "deniedPaths" stand in for entries whose metadata Windows refuses to give.
  if (core::is_windows_path(path)) {
    auto settings = machine_settings();
    for (const std::string& denied : settings->denied_paths)
      if (core::iequals_ascii(denied, path)) return std::unexpected(system_error_text(EACCES));
  }
  struct stat st {};
  if (::lstat(host_path(path).c_str(), &st) == 0) return true;
  if (errno == ENOENT || errno == ENOTDIR) return false;
  return std::unexpected(system_error_text(errno));
}

}  // namespace quorvant::platform
