/*
 * Keeps the keep-in-tray choice in a process-wide atomic flag and in a small JSON file. Reading
 * returns the stored value without touching the flag, so the caller has to assign it; setting
 * changes both.
 */
#include "shell/tray_settings.h"

#include "core/json.h"
#include "platform/fs.h"
#include "platform/regular_file.h"
#include "shell/data_dir.h"

namespace quorvant::shell {

std::atomic<bool> KEEP_IN_TRAY{false};
std::atomic<bool> QUITTING{false};

std::string tray_settings_path() { return data_file_path("tray.json"); }

bool read_keep_in_tray() {
  auto text = platform::read_regular_file(tray_settings_path(), platform::RECORD_SIZE_LIMIT);
  if (!text) return false;
  // With keep_last a repeated key is not an error: if "keepInTray" appears as true and then as
  // false, the result is false.
  auto doc = core::parse_json_strict(*text, "tray.json", {core::DuplicateKeys::keep_last});
  if (!doc || !doc->is_object()) return false;
  auto it = doc->find("keepInTray");
  return it != doc->end() && it->is_boolean() && it->get<bool>();
}

std::expected<void, std::string> set_keep_in_tray(bool on) {
  KEEP_IN_TRAY.exchange(on);
  Json doc = Json::object();
  doc["keepInTray"] = on;
  return platform::write_file_atomic(tray_settings_path(), core::to_compact(doc));
}

}  // namespace quorvant::shell
