// The frame-rate overlay: a second page window ("index.html#overlay") that is never activated,
// lets clicks through, stays above everything and has no taskbar entry; shown and hidden by the
// command, the hotkey and the monitor's stop, and placed in the configured corner of the primary
// monitor at the size its page asks for.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "platform/desktop.h"

namespace quorvant::perf {

inline constexpr const char* OVERLAY_LABEL = "overlay";
// WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW | WS_EX_TRANSPARENT | WS_EX_TOPMOST.
inline constexpr std::uint32_t OVERLAY_EX_STYLES = 0x080000A8;

// The window's creation options: 240 × 200, not resizable, hidden, transparent, undecorated,
// always on top, not focused.
platform::WindowOptions overlay_window_options();

struct OverlayPlacement {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
};

// Where a window of `width` × `height` logical pixels goes on `monitor`: its physical size, then a
// margin of 12 × scale from the corner's sides (four margins from the bottom); a corner ending in
// "r" is on the right, one starting with "b" at the bottom. Sizes are clamped to 0..2^32−1 and
// positions to the i32 range, truncated toward zero; a value that is not a number is 0.
OverlayPlacement overlay_placement(const platform::MonitorInfo& monitor, double width, double height,
                                   std::string_view corner);

// Shows or hides the overlay: "программа ещё не готова" before the setup; hiding without a window
// does nothing; showing starts the monitor when it is stopped and creates the window on first
// use (its error: the framework's text). Then the styles, the show or hide, overlay_visible and
// "fps-overlay". Thread-safe; window calls run on the desktop's main thread.
std::expected<void, std::string> toggle_overlay_window(bool show);

// Sizes and places the overlay for a page of `width` × `height` logical pixels in the configured
// corner; nothing before the setup or without the window. Errors: "нет монитора", the framework's
// text. Thread-safe.
std::expected<void, std::string> place_overlay_window(double width, double height);

}  // namespace quorvant::perf
