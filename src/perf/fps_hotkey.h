// The overlay hotkey: its text read into RegisterHotKey terms, the thread that holds the
// registration and shows or hides the overlay on every press, and its restart when the text
// changes. hotkey_thread itself is declared in perf/fps.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "perf/fps.h"
#include "platform/hotkey.h"

namespace quorvant::perf {

struct ParsedHotkey {
  std::uint32_t modifiers = 0;  // MOD_* with MOD_NOREPEAT always set
  std::uint32_t key = 0;        // virtual-key code
  bool operator==(const ParsedHotkey&) const = default;
};

// "Shift+F11", "ctrl + alt + o", "Win+Home": pieces split at every "+", trimmed and compared in
// ASCII lower case; alt, ctrl/control, shift and win are modifiers; f1..f24 (leading zeros
// allowed), one ASCII letter or digit, insert, home, end, pageup, pagedown, pause and scrolllock
// are keys, the last one counting. Nothing for any other piece or for no key at all.
std::optional<ParsedHotkey> parse_hotkey(std::string_view text);

// The hotkey thread's body: registers `hotkey` as id 1 on `queue` (then calls `registered`), then
// toggles the overlay (show when hidden, hide when shown) on every press until quit is posted, and
// unregisters. A failed registration ends it at once.
void overlay_hotkey_thread(platform::HotkeyQueue& queue, ParsedHotkey hotkey, const std::function<void()>& registered = {});

// Sends "fps-config" with the record's compact JSON; a failure to send is ignored.
void emit_fps_config(const FpsConfig& config);

// For tests: how many hotkey threads are running now.
std::size_t live_hotkey_threads();

}  // namespace quorvant::perf
