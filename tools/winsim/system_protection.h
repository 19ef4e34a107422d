// System Restore's state on the stand-in machine: which volumes are protected (the registry's
// SPP\Clients value, as on Windows) and which drive is the system drive. The restore points
// themselves are machine/restore_points.h.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace winsim {

// The drive letter of "C:" or "C:\" (either case), upper-cased; nothing for anything else.
std::optional<char> drive_letter(std::string_view text);

// The letter of SystemDrive (the process's, else the machine's), 'C' when it names no drive.
char system_drive_letter();

// The protected-volume list as text, its items joined; empty when the key or value is missing
// or unreadable (what PowerShell's `$v -join ''` makes of it).
std::string protected_volumes_text();

// Whether the list holds the volume of `drive`.
bool drive_protected(char drive);

// Adds or removes the volume of `drive` in the list; the value goes when its last volume does.
// False when the registry could not be written.
bool set_drive_protection(char drive, bool on);

}  // namespace winsim
