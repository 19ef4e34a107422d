// The keep-in-tray setting (tray.json) and the two process-wide flags that decide whether closing
// the main window hides it.
#pragma once

#include <atomic>
#include <expected>
#include <string>

namespace quorvant::shell {

// Closing the main window hides it instead. Set at start-up from tray.json and by tray_set.
extern std::atomic<bool> KEEP_IN_TRAY;
// "quit" was chosen in the tray menu; never reset.
extern std::atomic<bool> QUITTING;

// The data directory joined with "tray.json".
std::string tray_settings_path();

// The stored setting: true only when tray.json reads as a JSON object whose "keepInTray" is a
// boolean true; every other case (missing or unreadable file, bad JSON, wrong type) is false.
bool read_keep_in_tray();

// KEEP_IN_TRAY := `on` first, then tray.json := {"keepInTray":on} written compactly, replacing
// the whole file. The error is the system's text; the flag stays changed.
std::expected<void, std::string> set_keep_in_tray(bool on);

}  // namespace quorvant::shell
