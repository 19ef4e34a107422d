// The tray icon: an AppIndicator with a menu. AppIndicator reports no clicks on the icon itself;
// its menu opens on a click, so the menu's "open" item is how the window comes back.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "platform/desktop.h"

namespace quorvant::platform::gtk {

class Tray {
 public:
  virtual ~Tray() = default;
};

// Creates and shows the tray icon; `on_item` gets the id of a chosen menu item (main thread).
std::expected<std::unique_ptr<Tray>, std::string> create_tray(const TrayOptions& options,
                                                              std::span<const unsigned char> icon,
                                                              std::function<void(const std::string& id)> on_item);

}  // namespace quorvant::platform::gtk
