// run_desktop of a build with windows: loads the desktop module on first use and hands over to it.
#include "core/try.h"
#include "platform/desktop_module.h"
#include "platform/program_module.h"

namespace quorvant::platform {
namespace {

// Loaded once and never unloaded: GTK cannot be shut down and started again in one process.
std::expected<DesktopModuleEntry, std::string> module_entry() {
  static const auto entry =
      open_program_module<DesktopModuleEntry>(DESKTOP_MODULE_FILE, QUORVANT_DESKTOP_MODULE_BUILD_PATH, DESKTOP_MODULE_ENTRY);
  return entry;
}

}  // namespace

std::expected<int, std::string> run_desktop(const DesktopConfig& config, DesktopEvents& events) {
  const DesktopModuleEntry entry = TRY(module_entry());
  std::expected<int, std::string> result = std::unexpected(std::string("the desktop module returned nothing"));
  entry(config, events, result);
  return result;
}

}  // namespace quorvant::platform
