/*
 * Builds the program's path only after the payload is unpacked, so a failed unpacking returns
 * before any path exists.
 */
#include "hardware/companion_path.h"

#include "core/path_text.h"
#include "core/try.h"
#include "shell/payloads.h"

namespace quorvant::hardware {

std::expected<std::string, std::string> default_companion_program() {
  const std::string folder = TRY(shell::ensure_hw_payload());
  return core::join_path(core::join_path(folder, "hw"), "quorvant-hw.exe");
}

}  // namespace quorvant::hardware
