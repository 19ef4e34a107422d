// The product's fixed PowerShell scripts that the stand-in answers. A recogniser returns the
// exit code when `script` is exactly its script (values filled in), or nothing.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace winsim {

using ScriptRecogniser = std::optional<int> (*)(std::string_view script);

// Every recogniser, tried in order.
const std::vector<ScriptRecogniser>& powershell_scripts();

// Start-Process -FilePath '<exe>' -Verb RunAs: starts <exe> elevated, or exits 1 when the
// machine's elevation prompt is refused.
std::optional<int> start_process_runas(std::string_view script);

// Wait-Process -Id <pid> -ErrorAction SilentlyContinue: returns once that process has ended
// (at once when there is none).
std::optional<int> wait_process(std::string_view script);

// The system-state snapshot query ("$k = @(...); " and its fixed script).
std::optional<int> system_state_snapshot(std::string_view script);

// The one-line cmdlets of tweak scripts: Get-AppxPackage <name> | Remove-AppxPackage,
// Enable-/Disable-WindowsOptionalFeature -Online -FeatureName <name>, Add-/Remove-WindowsCapability
// -Online -Name <name>.
std::optional<int> tweak_cmdlet(std::string_view script);

// System Restore (ps_restore.cpp): Checkpoint-Computer, the protection state "E|N", and
// Enable-/Disable-ComputerRestore of "$env:SystemDrive\".
std::optional<int> checkpoint_computer(std::string_view script);
std::optional<int> restore_protection_state(std::string_view script);
std::optional<int> switch_computer_restore(std::string_view script);

// The installed-programs package scripts: the Store-app lister, Remove-AppxPackage -Package
// '<full name>' (exit 1 for an unknown package) and the Get-AppxPackage -PackageFullName probe.
std::optional<int> app_package_script(std::string_view script);

// The leftover scan's Get-ScheduledTask lister: "<task path>|<execute arguments ...>" lines.
std::optional<int> scheduled_task_actions(std::string_view script);

// The disk health report's storage query, answered from the machine's physical disks.
std::optional<int> disk_query(std::string_view script);

// The file and folder pickers' Windows Forms dialogs, answered from the machine root's queue.
std::optional<int> file_dialog(std::string_view script);

// The system measurement's script (ps_measure.cpp): one JSON line of memory, processes, running
// services, auto-start entries, processor load and the boot record; machine.json's
// "measureOutput" ("warnings", "empty", "notJson") changes what it prints.
std::optional<int> measure_system(std::string_view script);

// The startup page's Win32_Service list as ConvertTo-Json -Compress prints it (ps_services.cpp).
std::optional<int> service_list(std::string_view script);

// The fan driver setup's signature query (ps_signature.cpp): "<Status>|<Subject>" of the file
// from the machine root's signatures.json.
std::optional<int> authenticode_signature(std::string_view script);

// Scripts run with -File: a recogniser gets the file's bytes (byte-order mark included).
const std::vector<ScriptRecogniser>& powershell_files();

// The icon extraction script (ps_icons.cpp): writes each item's PNG from the file its icon comes
// from (a shortcut resolved through its icon location, else its target).
std::optional<int> extract_icons_file(std::string_view text);

// The leftover cleaning's Recycle Bin script (ps_recycle.cpp): moves each path to the Bin and
// prints "OK|<path>" or "ERR|<path>".
std::optional<int> recycle_file(std::string_view text);

}  // namespace winsim
