/*
 * Lists Windows services through a PowerShell query and switches single services between manual
 * start and their earlier start mode with sc.exe. The query's JSON becomes ServiceRow records,
 * marked against a map of remembered modes kept in a JSON file, then filtered and sorted for the
 * list. A switch to manual uses the same query to learn the present mode, while a switch back
 * needs only the map. Either way the changed map is saved before sc.exe runs. A switch holds one
 * mutex from reading the map until sc.exe has ended, but listing reads the file without it.
 */
#include "programs/startup_services.h"

#include <algorithm>
#include <mutex>

#include "core/command_line.h"
#include "core/json.h"
#include "core/text.h"
#include "core/try.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/name_fold.h"
#include "platform/process.h"
#include "platform/regular_file.h"
#include "programs/system_lists.h"
#include "shell/data_dir.h"
#include "shell/powershell.h"
#include "tweaks/unicode_lower.h"

namespace quorvant::programs {
namespace {

constexpr std::string_view SCRIPT =
    "[Console]::OutputEncoding=[Text.Encoding]::UTF8; Get-CimInstance Win32_Service | Select-Object "
    "Name,DisplayName,StartMode,State,PathName,DelayedAutoStart | ConvertTo-Json -Compress";

// Reading, changing and writing the map happen under this lock.
std::mutex changed_mutex;

// A missing key, a null and a value of another type all give `fallback`, so a service without a
// PathName still makes a row.
std::string text_or(const Json& record, const char* key, std::string fallback) {
  auto it = record.find(key);
  return it != record.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// Folded because all_service_rows compares it with folded service paths; both sides must go
// through the same folding.
std::string windows_folder() {
  auto root = platform::get_env("SystemRoot");
  return platform::fold_name(root ? *root : "C:\\Windows");
}

std::expected<void, std::string> write_changed(const ChangedServices& map) {
  Json out = Json::object();
  for (const auto& [name, mode] : map) out[name] = mode;
  return platform::write_file_atomic(changed_services_path(), core::to_pretty(out) + "\n");
}

// The sc.exe start value that puts back the remembered `mode`; "auto" for a mode no switch records.
std::string sc_start_value(const std::string& mode) {
  // "delayed-auto" and "disabled" are sc.exe's own words too, while "manual" has to become
  // "demand".
  if (mode == "delayed-auto" || mode == "disabled") return mode;
  return mode == "manual" ? "demand" : "auto";
}

// The row of the service `name` opens, as Windows compares service names.
const ServiceRow* find_row(const std::vector<ServiceRow>& rows, std::string_view name) {
  // The result points into `rows`, so it is usable only while that vector lives unchanged; null
  // means that no service has the name.
  for (const ServiceRow& row : rows)
    if (platform::same_name(row.name, name)) return &row;
  return nullptr;
}

}  // namespace

// Two spellings count as one key when neither folds to less than the other, so lookups in the map
// ignore the differences that folding removes.
bool SameServiceName::operator()(const std::string& a, const std::string& b) const {
  return platform::fold_name(a) < platform::fold_name(b);
}

Json service_row_json(const ServiceRow& row) {
  Json out = Json::object();
  out["name"] = row.name;
  out["display"] = row.display;
  out["path"] = row.path;
  out["start"] = row.start;
  out["running"] = row.running;
  out["system"] = row.system;
  out["protected"] = row.is_protected;
  out["changed"] = row.changed;
  return out;
}

// "Auto" with a delayed flag of true gives "delayed-auto"; with false, null or no flag it gives
// "auto". Any mode not tested here, such as "Boot" or "System", gives "other".
std::string service_start_of(const Json& start_mode, const Json& delayed) {
  if (!start_mode.is_string()) return "other";
  const std::string mode = start_mode.get<std::string>();
  if (mode == "Auto") return delayed.is_boolean() && delayed.get<bool>() ? "delayed-auto" : "auto";
  if (mode == "Manual") return "manual";
  if (mode == "Disabled") return "disabled";
  return "other";
}

std::string changed_services_path() { return shell::data_file_path("startup_services.json"); }

ChangedServices load_changed_services() {
  ChangedServices map;
  auto text = platform::read_regular_file(changed_services_path(), platform::RECORD_SIZE_LIMIT);
  if (!text) return map;
  auto json = core::parse_json_strict(*text, "");
  if (!json || !json->is_object()) return map;
  // An entry whose value is not a string is dropped alone and the rest are kept. The mode text is
  // not checked here; sc_start_value turns an unknown one into "auto".
  for (auto it = json->begin(); it != json->end(); ++it)
    if (it.value().is_string()) map[it.key()] = it.value().get<std::string>();
  return map;
}

std::expected<std::vector<ServiceRow>, std::string> all_service_rows(std::string_view output,
                                                                    const ChangedServices& changed) {
  std::string text = core::decode_utf8_lossy(output);
  while (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  const Json json = TRY(core::parse_json_strict(core::trim_unicode(text), ""));
  std::vector<ServiceRow> rows;
  // Valid JSON that is not an array gives an empty list; only text that does not parse is an
  // error.
  if (!json.is_array()) return rows;
  const std::string windows = windows_folder();
  const Json empty = Json::object();
  for (const Json& element : json) {
    // An element that is not an object is read as an empty record, so it still takes a row, with
    // an empty name and the start "other".
    const Json& record = element.is_object() ? element : empty;
    ServiceRow row;
    row.name = text_or(record, "Name", "");
    row.start = service_start_of(record.value("StartMode", Json()), record.value("DelayedAutoStart", Json()));
    row.changed = changed.contains(row.name);
    // The name stands in when DisplayName is missing or not a string, so `row.name` must be set
    // first.
    row.display = text_or(record, "DisplayName", row.name);
    row.path = text_or(record, "PathName", "");
    std::string folded = platform::fold_name(row.path);
    // Leading quotes are skipped so that `"C:\Windows\System32\x.exe" -k` still begins with the
    // Windows folder. For an empty or all-quotes path find_first_not_of gives npos, on which
    // substr would throw; std::min turns it into the size and the result is an empty string.
    row.system = folded.substr(std::min(folded.find_first_not_of('"'), folded.size())).starts_with(windows);
    row.is_protected = is_protected_service(row.name);
    row.running = text_or(record, "State", "") == "Running";
    rows.push_back(std::move(row));
  }
  return rows;
}

std::expected<std::vector<ServiceRow>, std::string> service_rows(std::string_view output, const ChangedServices& changed) {
  const std::vector<ServiceRow> all = TRY(all_service_rows(output, changed));
  // The pointers refer to elements of `all`, which is const and outlives them. Sorting therefore
  // moves only keys and pointers, and each name is lower-cased once.
  std::vector<std::pair<std::string, const ServiceRow*>> keys;
  for (const ServiceRow& row : all) {
    bool automatic = row.start == "auto" || row.start == "delayed-auto";
    // An underscore in the name is the mark taken for a per-user instance. A changed row stays
    // whatever its mode, because a service switched to manual would otherwise drop out of the list
    // from which it can be switched back.
    if ((automatic && row.name.find('_') == std::string::npos) || row.changed)
      keys.emplace_back(tweaks::unicode_lower(row.display), &row);
  }
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<ServiceRow> sorted;
  for (const auto& [key, row] : keys) sorted.push_back(*row);
  return sorted;
}

namespace {

std::expected<std::string, std::string> service_list_output() {
  return TRY(platform::run_captured(shell::powershell_noninteractive_command(SCRIPT))).out;
}

}  // namespace

std::expected<std::vector<ServiceRow>, std::string> list_services() {
  const std::string output = TRY(service_list_output());
  // The map is read after PowerShell has ended, so a switch recorded in the meantime is still
  // marked as changed.
  return service_rows(output, load_changed_services());
}

std::expected<void, std::string> startup_set_service_body(std::string_view name, bool manual) {
  // Both refusals come before the lock and before the file is touched, and they apply to switching
  // back as well.
  if (is_protected_service(name)) return std::unexpected("эта служба нужна для работы Windows");
  if (is_boot_or_driver_service(name))
    return std::unexpected(std::string(DRIVER_OR_BOOT_SERVICE) + ": её тип запуска не меняется");
  // Held until sc.exe has ended: if another call could write the map in between, putting the old
  // text back after a failure would wipe out that call's entry.
  std::lock_guard lock(changed_mutex);
  // Put back byte for byte on failure.
  const auto original = platform::read_regular_file(changed_services_path(), platform::RECORD_SIZE_LIMIT);
  // The parsed map cannot replace the raw text above, since malformed text loads as an empty map.
  const ChangedServices before = load_changed_services();
  ChangedServices after = before;
  std::string value;
  if (manual) {
    // Every service, not only the listed ones: a manual or disabled one must not pass for "auto".
    const std::string output = TRY(service_list_output());
    const std::vector<ServiceRow> rows = TRY(all_service_rows(output, before));
    const ServiceRow* row = find_row(rows, name);
    // A service that the query does not list is taken to have been "auto".
    std::string previous = row ? row->start : "auto";
    // Manual and remembered: the program's own earlier switch, whose remembered mode is the original.
    bool switched_before = previous == "manual" && before.contains(std::string(name));
    // Example: a "delayed-auto" service is recorded as such and set to "demand". A second call
    // finds "manual" with an entry and leaves "delayed-auto" in place, so switching back still
    // restores it. For "other" no mode is recorded and an existing entry stays as it is.
    if (previous != "other" && !switched_before) {
      // Assigning through an equivalent key would keep the old spelling, so the entry is removed
      // and made again under `name` as given.
      after.erase(std::string(name));  // an older entry under another letter case
      after[std::string(name)] = previous;
    }
    value = "demand";
  } else {
    auto it = after.find(std::string(name));
    // The value is taken before the erase below, which invalidates the iterator.
    value = it == after.end() ? "auto" : sc_start_value(it->second);
    if (it != after.end()) after.erase(it);
  }
  // The undo record is on disk before the change is made, and put back when the change fails.
  if (after != before) TRY(write_changed(after));
  std::string sc = shell::system_tool_path("sc.exe");
  // sc.exe expects "start=" and its value as separate arguments, as in `sc.exe config Spooler
  // start= demand`.
  auto line = core::build_command_line({sc, "config", std::string(name), "start=", value});
  auto child = line ? platform::spawn(platform::ChildCommand{sc, *line, {}}) : std::unexpected(line.error());
  // A command line that cannot be built and a process that cannot start both become -1, so they
  // pass through the same restoring step as a failing sc.exe; their own text is returned after it.
  int code = child ? child->wait() : -1;
  if (code == 0) return {};
  if (after != before) {
    // Without readable earlier text the file just written is removed. The results are ignored
    // because the caller is told about the failed switch itself.
    if (original) (void)platform::write_file_atomic(changed_services_path(), *original);
    else (void)platform::remove_file(changed_services_path());
  }
  if (!child) return std::unexpected(child.error());
  return std::unexpected("sc config вернул код " + std::to_string(code));
}

}  // namespace quorvant::programs
