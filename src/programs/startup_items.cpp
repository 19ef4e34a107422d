/*
 * Lists startup entries from Run keys and Startup folders and records whether each is switched on.
 * startup_sources drives both directions: listing walks the table and builds ids from a source's
 * name, and switching splits such an id to find the same row again. The on/off state lives apart
 * from the entry, in a StartupApproved value under the source's root, so switching writes only
 * that value. Sources that can't be read are skipped during listing, whereas a failed write is
 * reported to the caller.
 */
#include "programs/startup_items.h"

#include <algorithm>

#include "core/json.h"
#include "core/path_text.h"
#include "core/text.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/registry_error.h"
#include "programs/leftover_scan.h"
#include "tweaks/unicode_lower.h"

namespace quorvant::programs {
namespace {

using platform::RegRoot;

// Ends in a backslash because a source's `approval` is appended directly.
constexpr std::string_view APPROVED = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\";

// A missing key or value means enabled, so an entry that was never switched is listed as on.
bool read_approval(const StartupSource& source, std::string_view name) {
  auto key = platform::reg_open(source.root, std::string(APPROVED) + std::string(source.approval));
  if (!key) return true;
  auto value = key->value(name);
  return !value || approval_enabled(value->data);
}

std::string without_quotes(std::string text) {
  size_t start = text.find_first_not_of('"');
  // With nothing but quotes there is no start, and substr would throw on npos.
  if (start == std::string::npos) return "";
  size_t end = text.find_last_not_of('"');
  return text.substr(start, end - start + 1);
}

void list_run_key(const StartupSource& source, std::vector<StartupItem>& out) {
  // The 64-bit view suits the 32-bit source too, since its path already names WOW6432Node.
  auto key = platform::reg_open(source.root, source.location, platform::RegAccess::read, platform::RegView::bits64);
  // A key that won't open becomes the same kind of error as a failed values() call, so one test
  // covers both.
  auto values = key ? key->values() : std::unexpected(platform::RegError::not_found);
  if (!values) return;
  for (const platform::RegNamedValue& v : *values) {
    if (v.name.empty()) continue;  // the default value is not an item
    out.push_back({std::string(source.name) + "|" + v.name, v.name, without_quotes(value_data_text(v.value)),
                   std::string(source.name), read_approval(source, v.name)});
  }
}

void list_folder(const StartupSource& source, std::vector<StartupItem>& out) {
  auto base = platform::get_env(source.variable);
  std::string folder = base ? core::join_relative_path(*base, source.location) : std::string(source.location);
  auto entries = platform::list_directory(folder);
  if (!entries) return;
  for (const platform::DirEntry& e : *entries) {
    // The decoded name serves the id and the approval lookup, while the path below is built from
    // the entry's undecoded name.
    std::string file = core::decode_utf8_lossy(e.name);
    // The shell keeps a folder's display settings in this file; it is not a startup entry.
    if (core::iequals_ascii(file, "desktop.ini")) continue;
    // Only the displayed name loses the extension, and repeatedly: "a.lnk.lnk" shows as "a". The
    // id and the approval value keep the full file name.
    std::string name = file;
    while (name.ends_with(".lnk")) name.resize(name.size() - 4);
    out.push_back({std::string(source.name) + "|" + file, name, core::join_path(folder, e.name), std::string(source.name),
                   read_approval(source, file)});
  }
}

}  // namespace

// The names are part of every id, so renaming one makes ids that callers already hold unknown to
// startup_set_program_body. The views point at string literals and stay valid for the life of the
// program.
const std::array<StartupSource, 5>& startup_sources() {
  static const std::array<StartupSource, 5> sources = {{
      {"user", StartupSourceKind::run_key, RegRoot::current_user, "Software\\Microsoft\\Windows\\CurrentVersion\\Run", "",
       "Run"},
      {"machine", StartupSourceKind::run_key, RegRoot::local_machine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run",
       "", "Run"},
      {"machine32", StartupSourceKind::run_key, RegRoot::local_machine,
       "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Run", "", "Run32"},
      {"folder-user", StartupSourceKind::folder, RegRoot::current_user,
       "Microsoft\\Windows\\Start Menu\\Programs\\Startup", "APPDATA", "StartupFolder"},
      {"folder-common", StartupSourceKind::folder, RegRoot::local_machine,
       "Microsoft\\Windows\\Start Menu\\Programs\\StartUp", "ProgramData", "StartupFolder"},
  }};
  return sources;
}

Json startup_item_json(const StartupItem& item) {
  Json out = Json::object();
  out["id"] = item.id;
  out["name"] = item.name;
  out["command"] = item.command;
  out["source"] = item.source;
  out["enabled"] = item.enabled;
  return out;
}

// Only the lowest bit of the first byte decides: 2 and 6 read as enabled, 3 and 7 as disabled. The
// stored time is ignored.
bool approval_enabled(std::string_view data) { return data.empty() || (static_cast<unsigned char>(data[0]) & 1) == 0; }

std::string approval_bytes(bool enabled, std::chrono::system_clock::time_point now) {
  std::uint64_t filetime = 0;
  if (!enabled) {
    auto seconds = std::chrono::floor<std::chrono::seconds>(now).time_since_epoch().count();
    // FILETIME counts 100-nanosecond steps from 1601, so the seconds between 1601 and 1970 are
    // added before scaling; Unix time 0 becomes 116444736000000000.
    filetime = (static_cast<std::uint64_t>(seconds) + 11644473600ULL) * 10'000'000ULL;
  }
  std::string out(12, '\0');
  out[0] = enabled ? 2 : 3;
  // The time fills bytes 4 to 11, lowest byte first; bytes 1 to 3 stay zero.
  for (int i = 0; i < 8; ++i) out[4 + i] = static_cast<char>(filetime >> (8 * i) & 0xFF);
  return out;
}

std::vector<StartupItem> startup_programs_body() {
  std::vector<StartupItem> items;
  // Run keys are collected before folders, and the stable sort keeps that order among items whose
  // lower-cased names are equal.
  for (const StartupSource& source : startup_sources())
    if (source.kind == StartupSourceKind::run_key) list_run_key(source, items);
  for (const StartupSource& source : startup_sources())
    if (source.kind == StartupSourceKind::folder) list_folder(source, items);
  std::vector<std::string> keys;
  // Indices are sorted instead of items, so keys[i] and items[i] keep belonging together while the
  // order changes.
  std::vector<size_t> order(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    keys.push_back(tweaks::unicode_lower(items[i].name));
    order[i] = i;
  }
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return keys[a] < keys[b]; });
  std::vector<StartupItem> sorted;
  for (size_t i : order) sorted.push_back(std::move(items[i]));
  return sorted;
}

std::expected<void, std::string> startup_set_program_body(std::string_view id, bool enabled,
                                                          std::chrono::system_clock::time_point now) {
  // The first bar is the separator, since no source name contains one but an entry name may:
  // "user|a|b" means the entry "a|b" of "user".
  size_t bar = id.find('|');
  if (bar == std::string_view::npos) return std::unexpected("неверный пункт");
  std::string_view source_name = id.substr(0, bar), name = id.substr(bar + 1);
  const auto& sources = startup_sources();
  auto source = std::find_if(sources.begin(), sources.end(), [&](const StartupSource& s) { return s.name == source_name; });
  if (source == sources.end()) return std::unexpected("неизвестный источник");
  // Created rather than just opened, as the approval key may not exist yet; both id checks come
  // first, so a malformed id or an unknown source leaves the registry untouched.
  auto key = platform::reg_create(source->root, std::string(APPROVED) + std::string(source->approval));
  if (!key) return std::unexpected(platform::reg_error_os_text(key.error()));
  auto written = key->set_value(name, platform::reg_binary(approval_bytes(enabled, now)));
  if (!written) return std::unexpected(platform::reg_error_os_text(written.error()));
  return {};
}

}  // namespace quorvant::programs
