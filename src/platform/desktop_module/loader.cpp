// run_desktop of a build with windows: loads the desktop module on first use and hands over to it.
#include <dlfcn.h>

#include <filesystem>
#include <mutex>

#include "core/try.h"
#include "platform/desktop_module.h"
#include "platform/env.h"

namespace fs = std::filesystem;

namespace quorvant::platform {
namespace {

// Beside the running executable first (an installed copy), else where the build put it.
std::string module_path() {
  if (auto exe = current_exe_path()) {
    fs::path beside = fs::path(*exe).parent_path() / DESKTOP_MODULE_FILE;
    std::error_code ec;
    if (fs::exists(beside, ec)) return beside.string();
  }
  return QUORVANT_DESKTOP_MODULE_BUILD_PATH;
}

// Loaded once and never unloaded: GTK cannot be shut down and started again in one process.
std::expected<DesktopModuleEntry, std::string> module_entry() {
  static std::once_flag once;
  static std::expected<DesktopModuleEntry, std::string> entry = std::unexpected(std::string());
  std::call_once(once, [] {
    std::string path = module_path();
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* text = ::dlerror();
      entry = std::unexpected("cannot load the desktop module " + path + ": " + (text ? text : "unknown error"));
      return;
    }
    void* symbol = ::dlsym(handle, DESKTOP_MODULE_ENTRY);
    if (!symbol) {
      entry = std::unexpected("the desktop module " + path + " has no " + DESKTOP_MODULE_ENTRY);
      return;
    }
    entry = reinterpret_cast<DesktopModuleEntry>(symbol);
  });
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
