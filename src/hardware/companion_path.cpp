#include "hardware/companion_path.h"

#include "core/path_text.h"
#include "core/try.h"
#include "shell/payloads.h"

namespace quorvant::hardware {

std::expected<std::string, std::string> default_companion_program() {
  auto folder = shell::ensure_hw_payload();
  if (!folder) return std::unexpected(folder.error());
  std::string program = core::join_path(core::join_path(*folder, "hw"), "quorvant-hw.exe");
  // The payload folder is writable without elevation: run only what the build packed.
  TRY(shell::verify_payload_file(program));
  return program;
}

}  // namespace quorvant::hardware
