// The native file and folder dialogs, shown by a Windows Forms PowerShell script.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvant::shell {

// The dialog script for `kind`: "folder" (the filter is not used), "save", anything else an
// open dialog; `filter` is the file dialog's "description|pattern|..." text.
std::string file_dialog_script(std::string_view kind, std::string_view filter);

// Shows the dialog and waits for it: the chosen path, or nothing when the user cancelled or
// PowerShell could not be started.
std::optional<std::string> pick_path(std::string_view kind, std::string_view filter);

}  // namespace quorvant::shell
