/*
 * Walks the rows of VIEWS in order, turns each Uninstall entry that passes the filters into a
 * Program, then appends the Store apps and sorts everything by lower-cased name. One `seen` set
 * and one output vector pass through all the views, so an entry met in an earlier view suppresses
 * its double in a later one. The helpers read through read_string_value and read_dword_value, so a
 * missing or mistyped value arrives as an empty string or nullopt and never stops the listing.
 */
#include "programs/program_list.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "programs/registry_values.h"
#include "programs/store_apps.h"
#include "tweaks/unicode_lower.h"

namespace quorvant::programs {
namespace {

struct UninstallView {
  std::string_view tag;
  platform::RegRoot root;
  platform::RegView view;
  int flag;  // the access flag written into `id`
  // Goes only into `key`; entries are opened with UNINSTALL_PATH and `view`, so the 32-bit row
  // spells out here the path that its view reaches by redirection.
  std::string_view key_path;
};

// Row order decides which duplicate survives, because read_view keeps the first one it meets.
constexpr UninstallView VIEWS[] = {
    {"HKLM", platform::RegRoot::local_machine, platform::RegView::bits64, 256, UNINSTALL_PATH},
    {"HKLM", platform::RegRoot::local_machine, platform::RegView::bits32, 512,
     "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall"},
    {"HKCU", platform::RegRoot::current_user, platform::RegView::bits64, 0, UNINSTALL_PATH},
};

// One sign is enough. "Security Update" in ReleaseType hides an entry, while absent values read as
// nullopt or "" and hide nothing.
bool hidden(const platform::RegKey& entry) {
  if (read_dword_value(entry, "SystemComponent") == 1u) return true;
  if (!read_string_value(entry, "ParentKeyName").empty()) return true;
  std::string release = tweaks::unicode_lower(read_string_value(entry, "ReleaseType"));
  return release.find("update") != std::string::npos || release.find("hotfix") != std::string::npos;
}

// EstimatedSize (KB) in megabytes to the nearest tenth, halves away from zero.
std::optional<double> size_mb(const platform::RegKey& entry) {
  auto kb = read_dword_value(entry, "EstimatedSize");
  if (!kb) return std::nullopt;
  // Scaling by ten around the rounding keeps one decimal: 1600 KB is 1.5625 MB, then 15.625, 16
  // and finally 1.6.
  return std::round(static_cast<double>(*kb) / 1024.0 * 10.0) / 10.0;
}

std::string install_location(const platform::RegKey& entry) {
  std::string text = read_string_value(entry, "InstallLocation");
  size_t begin = text.find_first_not_of('"');
  // An empty or all-quotes text must leave here, since substr would throw on npos.
  if (begin == std::string::npos) return "";
  // Quotes go before backslashes, because a closing quote would shield the backslash in front of
  // it: "C:\App\" in quotes ends as C:\App.
  text = text.substr(begin, text.find_last_not_of('"') + 1 - begin);
  while (!text.empty() && text.back() == '\\') text.pop_back();
  return text;
}

void read_view(const UninstallView& view, std::set<std::string>& seen, std::vector<Program>& out) {
  auto root = platform::reg_open(view.root, UNINSTALL_PATH, platform::RegAccess::read, view.view);
  if (!root) return;
  auto subkeys = root->subkeys();
  if (!subkeys) return;
  for (const std::string& subkey : *subkeys) {
    auto entry = platform::reg_open(view.root, std::string(UNINSTALL_PATH) + "\\" + subkey,
                                    platform::RegAccess::read, view.view);
    if (!entry) continue;
    Program p;
    p.name = read_string_value(*entry, "DisplayName");
    p.uninstall = registered_uninstall_command(*entry, subkey);
    // These tests come before the insertion into `seen`, so a skipped entry can't suppress a
    // visible one with the same name and version.
    if (p.name.empty() || p.uninstall.empty() || hidden(*entry)) continue;
    p.version = read_string_value(*entry, "DisplayVersion");
    // Name and version together form the identity, so two versions of one program are both listed.
    if (!seen.insert(tweaks::unicode_lower(p.name) + "|" + p.version).second) continue;
    p.size_mb = size_mb(*entry);
    p.id = std::string(view.tag) + "|" + std::to_string(view.flag) + "|" + subkey;
    p.publisher = read_string_value(*entry, "Publisher");
    p.install_location = install_location(*entry);
    p.icon = read_string_value(*entry, "DisplayIcon");
    p.install_date = read_string_value(*entry, "InstallDate");
    p.key = std::string(view.tag) + "\\" + std::string(view.key_path) + "\\" + subkey;
    out.push_back(std::move(p));
  }
}

}  // namespace

std::string registered_uninstall_command(const platform::RegKey& entry, std::string_view subkey) {
  std::string command = read_string_value(entry, "UninstallString");
  if (command.empty()) command = read_string_value(entry, "QuietUninstallString");
  if (command.empty() && read_dword_value(entry, "WindowsInstaller") == 1u && subkey.starts_with('{'))
    command = "MsiExec.exe /X" + std::string(subkey);
  return command;
}

std::vector<Program> registry_programs() {
  std::vector<Program> out;
  std::set<std::string> seen;
  for (const UninstallView& view : VIEWS) read_view(view, seen, out);
  return out;
}

void sort_programs(std::vector<Program>& programs) {
  std::vector<std::pair<std::string, Program>> keyed;
  keyed.reserve(programs.size());
  // Each key is computed once here instead of in every comparison. The key is built before
  // emplace_back moves `p`, so the name is still intact when it is read.
  for (Program& p : programs) keyed.emplace_back(tweaks::unicode_lower(p.name), std::move(p));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (size_t i = 0; i < keyed.size(); ++i) programs[i] = std::move(keyed[i].second);
}

std::vector<Program> list_programs() {
  std::vector<Program> all = registry_programs();
  for (Program& app : store_apps()) all.push_back(std::move(app));
  sort_programs(all);
  return all;
}

}  // namespace quorvant::programs
