// System Restore's scripts: Checkpoint-Computer, the protection state with the point count, and
// Enable-/Disable-ComputerRestore of the system drive, answered from the machine root's restore
// points and the registry's SPP\Clients value.
#include <chrono>
#include <string>

#include "core/text.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/local_time.h"
#include "platform/machine.h"
#include "platform/registry.h"
#include "machine/restore_points.h"
#include "powershell_scripts.h"
#include "powershell_text.h"
#include "system_protection.h"
#include "tool.h"

namespace winsim {
namespace {

namespace platform = quorvant::platform;

constexpr std::string_view CHECKPOINT_HEAD =
    "[Console]::OutputEncoding=[Text.Encoding]::UTF8; try { Checkpoint-Computer -Description ";
constexpr std::string_view CHECKPOINT_TAIL =
    " -RestorePointType MODIFY_SETTINGS -ErrorAction Stop; 'ok' } catch { 'ERR: ' + $_.Exception.Message }";

constexpr std::string_view PROTECTION_STATE =
    "$v = (Get-ItemProperty 'HKLM:\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\SPP\\Clients')."
    "'{09F7EDC5-294E-4180-AF6A-FB0E6A0E9513}'; $n = @(Get-ComputerRestorePoint).Count; "
    "'{0}|{1}' -f [int][bool]($v -and ($v -join '').Trim()), $n";

constexpr std::string_view SWITCH_HEAD = "try { ";
constexpr std::string_view SWITCH_TAIL =
    " -Drive \"$env:SystemDrive\\\" -ErrorAction Stop; 'ok' } catch { 'ERR: ' + $_.Exception.Message }";

constexpr std::string_view ACCESS_DENIED = "Access is denied. (Exception from HRESULT: 0x80070005 (E_ACCESSDENIED))";

// What the scripts' catch blocks print.
int caught(std::string_view message) {
  out("ERR: " + std::string(message) + "\r\n");
  return 0;
}

// Minutes that must pass between two points (Windows' default: one a day).
std::uint32_t creation_frequency_minutes() {
  auto key = platform::reg_open(platform::RegRoot::local_machine,
                                "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\SystemRestore");
  if (!key) return 1440;
  auto value = key->value("SystemRestorePointCreationFrequency");
  if (!value || value->type != platform::REG_TYPE_DWORD || value->data.size() != 4) return 1440;
  std::uint32_t minutes = 0;
  for (size_t i = 4; i-- > 0;) minutes = (minutes << 8) | static_cast<unsigned char>(value->data[i]);
  return minutes;
}

// Whether the newest point is younger than the creation frequency allows.
bool created_too_recently(std::uint32_t minutes) {
  auto points = winsim::restore_points();
  if (points.empty()) return false;
  auto since = std::chrono::system_clock::now() - std::chrono::minutes(minutes);
  // "%Y-%m-%d %H:%M:%S" sorts as text in time order.
  return points.back().created > platform::format_local_time(since, "%Y-%m-%d %H:%M:%S");
}

}  // namespace

std::optional<int> checkpoint_computer(std::string_view script) {
  if (!script.starts_with(CHECKPOINT_HEAD)) return std::nullopt;
  size_t pos = CHECKPOINT_HEAD.size();
  auto description = read_single_quoted(script, pos);
  if (!description || script.substr(pos) != CHECKPOINT_TAIL) return std::nullopt;

  if (!platform::process_elevated()) return caught(ACCESS_DENIED);
  if (!drive_protected(system_drive_letter()))
    return caught(
        "The service cannot be started, either because it is disabled or because it has no enabled devices "
        "associated with it. (Exception from HRESULT: 0x80070422)");
  // Too soon after the last point: a warning, no point, and the cmdlet still succeeds.
  if (std::uint32_t minutes = creation_frequency_minutes(); created_too_recently(minutes)) {
    out("WARNING: A new system restore point cannot be created because one has already been created within the past " +
        std::to_string(minutes) + " minutes.\r\nok\r\n");
    return 0;
  }
  // A point that was not written is the cmdlet's failure, which the script's catch prints.
  if (auto added = winsim::add_restore_point(*description, "MODIFY_SETTINGS"); !added) return caught(added.error());
  out("ok\r\n");
  return 0;
}

std::optional<int> restore_protection_state(std::string_view script) {
  if (script != PROTECTION_STATE) return std::nullopt;
  bool on = !quorvant::core::trim_unicode(protected_volumes_text()).empty();
  // Listing the points needs administrator rights; without them the silenced error leaves none.
  size_t count = platform::process_elevated() ? winsim::restore_points().size() : 0;
  out(std::string(on ? "1" : "0") + "|" + std::to_string(count) + "\r\n");
  return 0;
}

std::optional<int> switch_computer_restore(std::string_view script) {
  if (!script.starts_with(SWITCH_HEAD) || !script.ends_with(SWITCH_TAIL)) return std::nullopt;
  std::string_view cmdlet = script.substr(SWITCH_HEAD.size(), script.size() - SWITCH_HEAD.size() - SWITCH_TAIL.size());
  if (cmdlet != "Enable-ComputerRestore" && cmdlet != "Disable-ComputerRestore") return std::nullopt;

  std::string drive = platform::get_env("SystemDrive").value_or("") + "\\";
  auto letter = drive_letter(drive);
  if (!letter || !platform::is_directory(drive)) return caught("The specified drive '" + drive + "' is not valid.");
  if (!platform::process_elevated()) return caught(ACCESS_DENIED);
  if (!set_drive_protection(*letter, cmdlet == "Enable-ComputerRestore"))
    return caught(platform::reg_error_text(platform::RegError::store_failed));
  out("ok\r\n");
  return 0;
}

}  // namespace winsim
