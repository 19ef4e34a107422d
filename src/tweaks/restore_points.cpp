#include "tweaks/restore_points.h"

#include <limits>
#include <optional>

#include "core/command_line.h"
#include "core/json.h"
#include "core/text.h"
#include "core/try.h"
#include "platform/env.h"
#include "platform/process.h"
#include "shell/powershell.h"

namespace quorvant::tweaks {
namespace {

// Sets its own output encoding, so it goes to PowerShell without the runner's prefixes.
constexpr std::string_view CHECKPOINT_SCRIPT =
    "[Console]::OutputEncoding=[Text.Encoding]::UTF8; try { Checkpoint-Computer -Description 'Кворвант' "
    "-RestorePointType MODIFY_SETTINGS -ErrorAction Stop; 'ok' } catch { 'ERR: ' + $_.Exception.Message }";

constexpr std::string_view PROTECTION_SCRIPT =
    "$v = (Get-ItemProperty 'HKLM:\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\SPP\\Clients')."
    "'{09F7EDC5-294E-4180-AF6A-FB0E6A0E9513}'; $n = @(Get-ComputerRestorePoint).Count; "
    "'{0}|{1}' -f [int][bool]($v -and ($v -join '').Trim()), $n";

constexpr std::string_view CREATED = "Точка восстановления создана";
constexpr std::string_view NOT_CREATED_TOO_RECENT = "Новая точка восстановления не создана";
constexpr std::string_view UNKNOWN_STATE = "не удалось узнать состояние защиты системы";

// The scripts print "ok" on a line of its own as their last word. Only that line counts: an
// exception message that merely ends in "ok" ("...notebook") is still a failure.
bool ends_with_ok_line(std::string_view out) {
  if (!out.ends_with("ok")) return false;
  size_t before = out.size() - 2;
  return before == 0 || out[before - 1] == '\n';
}

// An unsigned 32-bit decimal: optional "+", digits only, no overflow.
std::optional<std::uint32_t> parse_u32(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

// Windows' own word that it made no point because the last one is too recent (a warning, while
// the cmdlet still succeeds): the minutes of the creation frequency it names, or nothing.
std::optional<std::string> too_recent_minutes(std::string_view text) {
  size_t at = text.find("has already been created within the past ");
  size_t unit = text.find(" minutes", at);
  if (at == std::string_view::npos) {
    // The Russian console: "...точка восстановления уже была создана за последние 1440 минут."
    at = text.find("уже был");
    unit = text.find(" минут", at);
    if (at == std::string_view::npos || text.find("восстановлени") == std::string_view::npos) return std::nullopt;
  }
  if (unit == std::string_view::npos) return std::nullopt;
  size_t digits = unit;
  while (digits > at && text[digits - 1] >= '0' && text[digits - 1] <= '9') --digits;
  if (digits == unit) return std::nullopt;
  return std::string(text.substr(digits, unit - digits));
}

}  // namespace

Json restore_info_json(const RestoreInfo& info) { return Json{{"enabled", info.enabled}, {"count", info.count}}; }

std::expected<std::string, std::string> judge_restore_point_output(std::string_view out, std::string_view err) {
  if (out.empty()) return std::unexpected(std::string(err));
  if (!ends_with_ok_line(out)) return std::unexpected(std::string(out));
  // Whatever else PowerShell printed (a warning before the marker, error output) is shown instead.
  std::string shown = core::trim_unicode(core::trim_unicode(out.substr(0, out.size() - 2)) + " " + std::string(err));
  if (auto minutes = too_recent_minutes(shown))
    return std::unexpected(std::string(NOT_CREATED_TOO_RECENT) + ": последняя точка создана меньше " + *minutes +
                           " мин. назад, а Windows создаёт не больше одной точки за это время");
  if (shown.empty()) return std::string(CREATED);
  return shown;
}

std::expected<std::string, std::string> create_restore_point() {
  auto output = TRY(platform::run_captured(shell::powershell_command_without_prefix(CHECKPOINT_SCRIPT)));
  return judge_restore_point_output(core::trim_unicode(core::decode_utf8_lossy(output.out)),
                                    core::trim_unicode(core::decode_utf8_lossy(output.err)));
}

std::expected<RestoreInfo, std::string> parse_restore_info(std::string_view output) {
  size_t start = output.rfind('\n');
  std::string_view last = start == std::string_view::npos ? output : output.substr(start + 1);
  if (last.ends_with('\r')) last.remove_suffix(1);
  size_t bar = last.find('|');
  if (output.empty() || bar == std::string_view::npos) return std::unexpected(std::string(UNKNOWN_STATE));
  RestoreInfo info;
  info.enabled = core::trim_unicode(last.substr(0, bar)) == "1";
  info.count = parse_u32(core::trim_unicode(last.substr(bar + 1))).value_or(0);
  return info;
}

std::expected<RestoreInfo, std::string> restore_info() {
  auto output = TRY(shell::run_powershell_script(PROTECTION_SCRIPT));
  return parse_restore_info(output);
}

std::expected<void, std::string> set_system_restore(bool enable) {
  std::string script = std::string("try { ") + (enable ? "Enable-ComputerRestore" : "Disable-ComputerRestore") +
                       " -Drive \"$env:SystemDrive\\\" -ErrorAction Stop; 'ok' } catch { 'ERR: ' + "
                       "$_.Exception.Message }";
  auto output = TRY(shell::run_powershell_script(script));
  if (!ends_with_ok_line(output)) return std::unexpected(output);
  return {};
}

std::expected<void, std::string> delete_restore_points() {
  std::string drive = "C:";
  if (auto value = platform::get_env("SystemDrive"); value && core::is_valid_utf8(*value)) drive = *value;
  auto line = TRY(core::build_command_line({"vssadmin.exe", "delete", "shadows", "/for=" + drive, "/all", "/quiet"}));
  auto output = TRY(platform::run_captured({"vssadmin.exe", line, {}}));
  if (output.exit_code == 0) return {};
  // A Russian system prints its messages in the OEM code page.
  std::string text = core::decode_console_output(output.out);
  if (text.find("No items found") != std::string::npos || text.find("не найден") != std::string::npos) return {};
  return std::unexpected(core::trim_unicode(text));
}

std::expected<void, std::string> open_system_restore() {
  platform::ChildCommand wizard{"rstrui.exe", "rstrui.exe", {}};
  wizard.options.show_window = true;
  auto started = TRY(platform::spawn(wizard));
  return {};
}

}  // namespace quorvant::tweaks
