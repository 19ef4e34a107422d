// A build without the window framework (QUORVANT_GUI off): the command-line mode only.
#include "platform/desktop.h"

namespace quorvant::platform {

std::expected<int, std::string> run_desktop(const DesktopConfig&, DesktopEvents&) {
  return std::unexpected(std::string("this build has no desktop window"));
}

}  // namespace quorvant::platform
