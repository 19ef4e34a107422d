#include "hardware/companion_path.h"

#include "core/path_text.h"
#include "core/try.h"
#include "shell/payloads.h"

namespace quorvant::hardware {

std::expected<std::string, std::string> default_companion_program() {
  const std::string folder = TRY(shell::ensure_hw_payload());
  std::string program = core::join_path(core::join_path(folder, "hw"), "quorvant-hw.exe");
  // The payload folder is writable without elevation: run only what the build packed.
  TRY(shell::verify_payload_file(program));
  return program;
}

}  // namespace quorvant::hardware
