// System Restore for the page: creating a point, the protection state, switching protection on
// and off, deleting every point and opening the restore wizard. Nothing is kept here: each answer
// comes from PowerShell's System Restore cmdlets, vssadmin.exe or rstrui.exe at the time of the call.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/json_fwd.h"

namespace quorvant::tweaks {

struct RestoreInfo {
  bool enabled = false;     // protection is on for at least one volume
  std::uint32_t count = 0;  // restore points that exist
};

// {"enabled", "count"} in this order.
Json restore_info_json(const RestoreInfo& info);

// Creates a restore point "Кворвант": the text for the user ("Точка восстановления создана" when
// PowerShell printed nothing else), or the error message. Windows' warning that it made no point
// because the last one is too recent (English or Russian) is the error "Новая точка
// восстановления не создана: ..." with the minutes it named.
std::expected<std::string, std::string> create_restore_point();

// The verdict on the point creation's standard output and error, both already decoded and trimmed.
std::expected<std::string, std::string> judge_restore_point_output(std::string_view out, std::string_view err);

// Whether protection is on and how many points exist.
std::expected<RestoreInfo, std::string> restore_info();

// Reads the protection query's output: its last line "E|N".
std::expected<RestoreInfo, std::string> parse_restore_info(std::string_view output);

// Switches System Restore of the system drive on or off.
std::expected<void, std::string> set_system_restore(bool enable);

// Deletes every shadow copy of the system drive, restore points included; having none is success.
std::expected<void, std::string> delete_restore_points();

// Starts the system's restore wizard without waiting for it.
std::expected<void, std::string> open_system_restore();

}  // namespace quorvant::tweaks
