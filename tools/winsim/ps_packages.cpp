// The installed-programs scripts about app packages: the Store-app lister, Remove-AppxPackage
// -Package '<full name>' and the Get-AppxPackage -PackageFullName probe. The lister's text is kept
// here as the product sends it; its filters and renames are applied to the store with PowerShell's
// operator semantics (-match, -notmatch, -replace and -eq ignore letter case, -creplace does not).
#include <cstdio>
#include <map>
#include <regex>
#include <string>

#include "core/json.h"
#include "core/text.h"
#include "platform/machine_settings.h"
#include "platform/name_fold.h"
#include "powershell_scripts.h"
#include "powershell_text.h"
#include "system_stores.h"

namespace winsim {
namespace {

using quorvant::Json;
namespace core = quorvant::core;

// Answers three app package scripts from the package store: listing, removal and a presence test.
// Each recogniser returns nullopt for text that is not its own and an exit code once it has taken
// the script, so the dispatcher stops at the first code. The lister builds the Start-menu names
// first, then filters the packages and gives each a display name and a publisher. Removal reports
// failure on standard error, and the presence test answers by exit code alone.
constexpr std::string_view PACKAGE_SCRIPT =
    "$m = @{}; "
    "Get-StartApps | ForEach-Object { if ($_.AppID -match '^([^!]+)!') { $m[$Matches[1]] = $_.Name } }; "
    "$r = @(Get-AppxPackage -PackageTypeFilter Main | Where-Object { -not $_.IsFramework -and -not $_.NonRemovable "
    "-and $_.SignatureKind -eq 'Store' -and $_.Name -notmatch "
    "'^(Microsoft\\.WindowsStore|Microsoft\\.StorePurchaseApp|Microsoft\\.DesktopAppInstaller|Microsoft\\.SecHealthUI|"
    "Microsoft\\.XboxIdentityProvider|Microsoft\\.Windows\\.|MicrosoftWindows\\.|windows\\.immersivecontrolpanel)' } | "
    "ForEach-Object { $n = $m[$_.PackageFamilyName]; "
    "if (-not $n) { $n = ($_.Name -replace '^[^.]+\\.', '') -creplace '([a-z0-9])([A-Z])', '$1 $2' }; "
    "$p = $_.Publisher -replace '^CN=([^,]+).*', '$1'; if ($p -match '^[0-9A-Fa-f-]{30,}$') { $p = '' }; "
    "[PSCustomObject]@{ n = $n; f = $_.PackageFullName; p = $p; v = [string]$_.Version } }); "
    "ConvertTo-Json -Compress -InputObject $r";

// For patterns that stand for -match, -notmatch and -replace; the one standing for -creplace must
// not use it.
const auto ICASE = std::regex::ECMAScript | std::regex::icase;

// Start-menu names by family name; PowerShell's hashtable keys ignore letter case, and a later
// app of a family replaces an earlier one.
std::map<std::string, std::string> start_names() {
  std::map<std::string, std::string> names;
  static const std::regex family("^([^!]+)!", ICASE);
  for (const StartApp& app : start_apps()) {
    std::smatch m;
    // "Vendor.PhotoTool_abc!App" is stored under the folded "Vendor.PhotoTool_abc". An ID without
    // "!" has no family part and adds no name.
    if (std::regex_search(app.app_id, m, family)) names[quorvant::platform::fold_name(m[1].str())] = app.name;
  }
  return names;
}

bool listed(const AppPackage& p) {
  // The pattern is anchored only at the start, so each alternative is a prefix:
  // "Microsoft.Windows.Photos" is dropped, while "Microsoft.WindowsCalculator" passes because no
  // dot follows "Windows".
  static const std::regex system_app(
      "^(Microsoft\\.WindowsStore|Microsoft\\.StorePurchaseApp|Microsoft\\.DesktopAppInstaller|Microsoft\\.SecHealthUI|"
      "Microsoft\\.XboxIdentityProvider|Microsoft\\.Windows\\.|MicrosoftWindows\\.|windows\\.immersivecontrolpanel)",
      ICASE);
  return p.package_type == "Main" && !p.is_framework && !p.non_removable &&
         core::iequals_ascii(p.signature_kind, "Store") && !std::regex_search(p.name, system_app);
}

std::string display_name(const AppPackage& p, const std::map<std::string, std::string>& names) {
  // Keys were folded when stored, so the lookup must fold too. An empty Start-menu name counts as
  // missing, like the script's -not $n.
  if (auto it = names.find(quorvant::platform::fold_name(p.family_name)); it != names.end() && !it->second.empty())
    return it->second;
  static const std::regex prefix("^[^.]+\\.", ICASE);
  // Case matters here: ignoring it would put spaces between ordinary lowercase letters.
  static const std::regex camel("([a-z0-9])([A-Z])");
  // The prefix goes first, then spaces are added: "Vendor.PhotoTool2Go" becomes "PhotoTool2Go",
  // then "Photo Tool2 Go". Only the first dotted part is removed, and a run of capitals is not
  // split.
  return std::regex_replace(std::regex_replace(p.name, prefix, ""), camel, "$1 $2");
}

std::string publisher_name(const AppPackage& p) {
  static const std::regex cn("^CN=([^,]+).*", ICASE);
  static const std::regex id("^[0-9A-Fa-f-]{30,}$", ICASE);
  // "CN=Some Name, O=Org, C=US" becomes "Some Name"; text without that start stays whole. This
  // must precede the next test, which is anchored and would not match with "CN=" still in front.
  std::string name = std::regex_replace(p.publisher, cn, "$1");
  // A name made only of 30 or more hex digits and hyphens, such as a 36-character GUID, is an
  // identifier and is shown as empty.
  return std::regex_search(name, id) ? "" : name;
}

std::optional<int> list_store_apps(std::string_view script) {
  if (script != PACKAGE_SCRIPT) return std::nullopt;
  auto names = start_names();
  Json r = Json::array();
  for (const AppPackage& p : app_packages())
    if (listed(p))
      r.push_back({{"n", display_name(p, names)}, {"f", p.full_name}, {"p", publisher_name(p)}, {"v", p.version}});
  std::string fault = quorvant::platform::machine_settings()->store_apps_fault;
  // Normally an array even for one package or none, because the script passes it with
  // -InputObject.
  std::string text = core::to_compact(r);
  // Gives the first record without its array. With no packages the text is empty and only the line
  // break is printed.
  if (fault == "object") text = r.empty() ? "" : core::to_compact(r[0]);
  if (fault == "notJson") text = "ConvertTo-Json : The input object cannot be bound.";
  // Prints nothing at all, without even the line break the other modes end with.
  if (fault == "silent") return 0;
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputs("\r\n", stdout);
  return 0;
}

// The single-quoted literal between `head` and `tail`, which must make up the whole script.
std::optional<std::string> quoted_between(std::string_view script, std::string_view head, std::string_view tail) {
  if (!script.starts_with(head)) return std::nullopt;
  size_t pos = head.size();
  auto value = read_single_quoted(script, pos);
  // The rest must equal the tail exactly, so an empty tail means nothing may follow the closing
  // quote.
  if (!value || script.substr(pos) != tail) return std::nullopt;
  return value;
}

std::optional<int> remove_package(std::string_view script) {
  auto name = quoted_between(script, "Remove-AppxPackage -Package ", "");
  if (!name) return std::nullopt;
  auto removed = remove_app_package(*name);
  // Three outcomes: true is success, false means no such package, and an error carries its own
  // text. The last two both exit with 1.
  if (removed && *removed) return 0;
  std::string message = removed ? "Remove-AppxPackage : Package was not found. (0x80073CF1)\r\n"
                                : "Remove-AppxPackage : " + removed.error() + "\r\n";
  std::fwrite(message.data(), 1, message.size(), stderr);
  return 1;
}

std::optional<int> package_present(std::string_view script) {
  auto name = quoted_between(script, "if (Get-AppxPackage -PackageFullName ", ") { exit 0 } else { exit 1 }");
  if (!name) return std::nullopt;
  for (const AppPackage& p : app_packages())
    if (quorvant::platform::same_name(p.full_name, *name)) return 0;
  return 1;
}

}  // namespace

std::optional<int> app_package_script(std::string_view script) {
  for (auto recognise : {list_store_apps, remove_package, package_present})
    if (auto code = recognise(script)) return code;
  return std::nullopt;
}

}  // namespace winsim
