/*
 * Exports a registry key in two hops: reg.exe writes into a private folder, then this process
 * reads the bytes back and writes them to the requested file. Each TRY returns early on an error,
 * so the target is touched only by the last step.
 */
#include "shell/registry_export.h"

#include <vector>

#include "core/command_line.h"
#include "core/path_text.h"
#include "core/try.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "shell/private_files.h"

namespace quorvant::shell {

std::expected<void, std::string> export_registry_key(std::string_view key, std::string_view view,
                                                     const std::string& file) {
  PrivateFiles place = TRY(PrivateFiles::create());
  const std::string exported = core::join_path(place.folder(), "export.reg");
  // "/y" makes reg.exe overwrite an existing export without a prompt, which a child with no window
  // could not have answered.
  std::vector<std::string> argv{"reg.exe", "export", std::string(key), exported, "/y"};
  if (!view.empty()) argv.emplace_back(view);
  const std::string line = TRY(core::build_command_line(argv));
  platform::Process child = TRY(platform::spawn({"reg.exe", line, {}}));  // no window; streams on the null device
  if (int code = child.wait(); code != 0)
    return std::unexpected("reg.exe export завершился с кодом " + std::to_string(code));
  const std::string bytes = TRY(platform::read_file(exported));
  return platform::write_file_atomic(file, bytes);
}

}  // namespace quorvant::shell
