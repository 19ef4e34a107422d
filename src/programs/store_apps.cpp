/*
 * Runs a PowerShell script that prints the user's Store packages as compact JSON and turns each
 * usable record into a Program. The script and the reader agree on four short keys: `n` for the
 * name, `f` for the full package name, `p` for the publisher and `v` for the version. A change to
 * one side needs the same change on the other. Failures give an empty list, not an error.
 */
#include "programs/store_apps.h"

#include "core/json.h"
#include "core/text.h"
#include "shell/powershell.h"

namespace quorvant::programs {

// `$m` maps a package family name, the part of an AppID before "!", to its Start menu name.
// Without such a name one is made from the package name: "Vendor.PhotoViewer" loses "Vendor." and
// becomes "Photo Viewer". A publisher that is only a long run of hex digits and hyphens is
// blanked. Passing `$r` through -InputObject keeps the output an array even for one package.
const std::string_view PACKAGE_SCRIPT =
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

namespace {

std::string text_or_empty(const Json& record, const char* key) {
  auto it = record.find(key);
  return it != record.end() && it->is_string() ? it->get<std::string>() : "";
}

std::optional<Program> store_app(const Json& record) {
  if (!record.is_object()) return std::nullopt;
  auto n = record.find("n");
  auto f = record.find("f");
  // The name and the full package name are required; a missing publisher or version only leaves
  // its field empty.
  if (n == record.end() || !n->is_string() || f == record.end() || !f->is_string()) return std::nullopt;
  std::string name = core::trim_unicode(n->get<std::string>());
  if (name.empty()) return std::nullopt;
  std::string full = f->get<std::string>();
  Program p;
  p.id = "appx|0|" + full;
  p.name = std::move(name);
  p.publisher = text_or_empty(record, "p");
  p.version = text_or_empty(record, "v");
  // package_name in uninstall.cpp cuts this prefix off again to get the full package name, so
  // nothing may stand between the two.
  p.uninstall = std::string(APPX_PREFIX) + full;
  p.key = "appx\\" + full;
  return p;
}

}  // namespace

std::vector<Program> store_apps_from_output(std::string_view output) {
  std::vector<Program> out;
  auto parsed = core::parse_json_strict(core::trim_unicode(core::decode_utf8_lossy(output)), "",
                                        {core::DuplicateKeys::keep_last, nullptr, 64});
  if (!parsed) return out;
  if (!parsed->is_array()) {
    if (auto p = store_app(*parsed)) out.push_back(std::move(*p));
    return out;
  }
  for (const Json& record : *parsed)
    if (auto p = store_app(record)) out.push_back(std::move(*p));
  return out;
}

std::vector<Program> store_apps() {
  platform::ChildCommand command = shell::powershell_command(PACKAGE_SCRIPT);
  auto result = platform::run_captured(std::move(command));
  if (!result) return {};
  return store_apps_from_output(result->out);
}

}  // namespace quorvant::programs
