/*
 * Builds the window, tray and page-serving settings as plain data and starts nothing itself. A
 * missing index.html is the one error, checked before any field is filled. A missing icon or an
 * unusable LOCALAPPDATA only leaves its field at the default. The strings are copied into the
 * context, but page bytes are still looked up in the asset table on each request.
 */
#include "app/app_context.h"

#include "core/path_text.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "shell/product.h"

namespace quorvant::app {

std::expected<AppContext, std::string> create_app_context(std::span<const Asset> assets) {
  constexpr std::string_view PAGE = "index.html";
  if (!find_asset(assets, PAGE)) return std::unexpected("the page asset " + std::string(PAGE) + " is missing");

  AppContext context;
  platform::DesktopConfig& desktop = context.desktop;
  desktop.app_id = std::string(shell::APP_IDENTIFIER);
  desktop.app_name = std::string(shell::PRODUCT_NAME);
  desktop.windows.push_back({.label = MAIN_WINDOW,
                             .page = std::string(PAGE),
                             .title = std::string(shell::PRODUCT_NAME),
                             .width = 1320,
                             .height = 920,
                             .min_width = 1100,
                             .min_height = 700,
                             .decorations = false,
                             .transparent = true,
                             .shadow = true});
  // The capture copies the span, not the table behind it, so the table must outlive every copy of
  // this function.
  desktop.assets = [assets](std::string_view path) -> std::optional<platform::PageAsset> {
    auto asset = find_asset(assets, path);
    if (!asset) return std::nullopt;
    return platform::PageAsset{asset->mime, asset->bytes};
  };
  if (auto icon = find_asset(assets, "img/icon.svg")) desktop.icon = icon->bytes;
  desktop.content_security_policy = CONTENT_SECURITY_POLICY;
  // The page's own preferences (its local storage) stay with the user's local application data.
  auto local = platform::get_env("LOCALAPPDATA");
  // Only an absolute-looking value is used, as a relative one would depend on the working
  // directory; otherwise storage_dir keeps its default.
  if (local && (core::is_windows_path(*local) || local->starts_with('/'))) {
    std::string folder = core::join_path(core::join_path(*local, shell::APP_IDENTIFIER), "WebView");
    desktop.storage_dir = platform::host_path(folder).string();
  }

  context.tray = {.id = "quorvant",
                  .tooltip = std::string(shell::PRODUCT_NAME),
                  .menu = {{"open", "Открыть Quorvant"}, {"quit", "Выход"}},
                  .menu_on_left_click = false};
  return context;
}

}  // namespace quorvant::app
