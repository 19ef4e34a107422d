/*
 * Builds the detail view of a tweak: its checks as JSON and its apply script as shortened text.
 * The tweak is copied under the catalog's lock, its script is then read from disk and decoded, and
 * the lines worth showing are picked out. An unknown id or an unreadable file ends the work with
 * an error text.
 */
#include "tweaks/tweak_details.h"

#include "core/json.h"
#include "core/path_text.h"
#include "core/text.h"
#include "core/try.h"
#include "platform/fs.h"
#include "shell/data_root.h"
#include "tweaks/run_request.h"

namespace quorvant::tweaks {

std::string decode_script_bytes(std::string_view bytes) {
  if (bytes.starts_with("\xFF\xFE")) {
    std::string_view units = bytes.substr(2);
    return core::decode_utf16le_lossy(units.substr(0, units.size() & ~size_t{1}));
  }
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  return core::decode_utf8_lossy(bytes);
}

bool is_display_line(std::string_view line) {
  if (line.starts_with("::")) return false;
  return !core::trim_unicode(line).empty();
}

std::string script_lines_for_display(std::string_view text) {
  std::string out;
  size_t start = 0;
  int depth = 0;  // open parenthesised blocks: a pause inside one (an error branch) ends nothing
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    start = end + 1;
    std::string trimmed = core::trim_unicode(line);
    if (depth == 0 && core::ascii_lower(trimmed) == "pause") break;
    // Closing is handled before opening, so ") else (" takes the depth from 1 to 0 and back to 1.
    // Only the first and last characters of the trimmed line count: "if x (pause)" leaves the
    // depth alone.
    if (trimmed.starts_with(')') && depth > 0) --depth;
    if (trimmed.ends_with('(')) ++depth;
    if (!is_display_line(line)) continue;
    if (!out.empty()) out += '\n';
    out += line;
  }
  return out;
}

std::expected<Json, std::string> tweak_details(AppState& state, const std::string& id) {
  Tweak tweak;
  {
    std::lock_guard lock(state.tweaks.mutex);
    auto found = TRY(find_tweak(state.tweaks.value, id));
    // The copy lets the file be read without the lock, when the found entry may no longer be
    // valid.
    tweak = *found;
  }
  std::string path = shell::strip_verbatim_prefix(core::join_relative_path(tweak.base_dir, tweak.apply));
  auto bytes = TRY(platform::read_file(path));
  Json checks = Json::array();
  for (const Check& check : tweak.checks) checks.push_back(check_to_json(check));
  Json out = Json::object();
  out["checks"] = std::move(checks);
  out["script"] = script_lines_for_display(decode_script_bytes(bytes));
  return out;
}

}  // namespace quorvant::tweaks
