// The application's fixed configuration, built before the window framework starts: product
// facts, the main window, the tray, and the pages of the asset table.
#pragma once

#include <expected>
#include <span>
#include <string>

#include "app/assets.h"
#include "platform/desktop.h"

namespace quorvant::app {

inline constexpr const char* MAIN_WINDOW = "main";
inline constexpr const char* DESCRIPTION = "Кворвант — твики Windows";
// The pages show texts from outside (program names, a peer's login, manifest addresses) and can
// call every command: only their own scripts and styles may run.
inline constexpr const char* CONTENT_SECURITY_POLICY =
    "default-src 'self'; img-src 'self' data:; object-src 'none'; base-uri 'none'; form-action 'none'";

struct AppContext {
  platform::DesktopConfig desktop;
  platform::TrayOptions tray;
};

// The configuration over `assets`. Error: the table lacks the main page.
std::expected<AppContext, std::string> create_app_context(std::span<const Asset> assets);

}  // namespace quorvant::app
