// What the stand-in's uninstallers change: Uninstall entries, program folders, and the leftovers
// a fixture asks them to leave behind.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json_fwd.h"

namespace winsim {

// Deletes the registry key named with its root ("HKLM\\SOFTWARE\\...", "HKCU\\..."), in the
// 64-bit view (a WOW6432Node path names the 32-bit entries itself). False when it was not there.
bool delete_named_key(std::string_view key);

// The product's Uninstall entry for a product code in either HKLM view: its key text, or nothing.
std::optional<std::string> msi_product_key(std::string_view code);

// The host path of `location`, the InstallLocation of the product entry `own_key` (as
// msi_product_key names it; double quotes around it dropped), when msiexec may remove it as the
// product's own: an absolute drive path of the machine (read by the stand-in's path rule) that is
// no drive root and no shared place of the leftover gate (programs::SharedPlaces: neither is nor
// holds a folder Windows or a user keeps, and lies at no depth in a Windows or Microsoft tree),
// and neither is nor holds another Uninstall entry's InstallLocation. Thread-safe; reads the
// Uninstall views and the disk.
std::optional<std::filesystem::path> product_folder(std::string_view location, std::string_view own_key);

// Carries out one uninstaller behaviour of the machine root (see run_windows_program):
// "removeKeys", "removePaths", "createFiles", "createKeys". Returns nothing.
void apply_uninstall_behaviour(const quorvant::Json& behaviour);

}  // namespace winsim
