// What the stand-in's uninstallers change: Uninstall entries, program folders, and the leftovers
// a fixture asks them to leave behind.
#pragma once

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

// Carries out one uninstaller behaviour of the machine root (see run_windows_program):
// "removeKeys", "removePaths", "createFiles", "createKeys". Returns nothing.
void apply_uninstall_behaviour(const quorvant::Json& behaviour);

}  // namespace winsim
