// The scripts the host puts into every page: the bridge object (window.quorvant) and, for test
// pages only, the test channel (window.quorvantTest).
#pragma once

#include <string>
#include <string_view>

namespace quorvant::platform::gtk {

// The name of the script message channel both scripts post to.
inline constexpr const char* BRIDGE_CHANNEL = "quorvant";

// Installs window.quorvant and the event entry point; runs before any page script.
extern const char* const BRIDGE_SCRIPT;
// Installs window.quorvantTest.report(text).
extern const char* const TEST_CHANNEL_SCRIPT;

// The script that hands event `name` with its payload text to the page's listeners.
std::string event_script(std::string_view name, std::string_view payload_json);

// The reply the bridge script reads: {"ok":<result>} or {"err":"<text>"}.
std::string reply_text(bool ok, std::string_view text);

}  // namespace quorvant::platform::gtk
