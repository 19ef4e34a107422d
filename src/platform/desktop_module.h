// The desktop window framework lives in a module of its own, loaded when the first window opens,
// so that the command-line mode never loads the window, web-view and tray libraries.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "platform/desktop.h"

namespace quorvant::platform {

// The module's file name; looked for beside the running executable, then where the build put it.
inline constexpr std::string_view DESKTOP_MODULE_FILE = "quorvant-desktop.so";
// The one symbol the module exports: run_desktop of its framework, its result in `result`.
inline constexpr const char* DESKTOP_MODULE_ENTRY = "quorvant_desktop_run";
using DesktopModuleEntry = void (*)(const DesktopConfig& config, DesktopEvents& events,
                                    std::expected<int, std::string>& result);

}  // namespace quorvant::platform
