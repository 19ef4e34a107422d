// The stand-in's Windows Forms file and folder dialogs, kept in dialogs.json of the machine root:
// the answers the user is going to give, taken one per dialog in order, and every dialog shown.
// A dialog shown with no answer queued is cancelled.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace winsim {

// One dialog as the script set it up.
struct ShownDialog {
  std::string type;                   // "FolderBrowserDialog", "OpenFileDialog" or "SaveFileDialog"
  std::optional<std::string> filter;  // the file dialogs' Filter; nothing for the folder dialog
};

// Queues the user's next answer: the chosen path, or nothing for Cancel.
void queue_dialog_answer(const std::optional<std::string>& path);

// Records `dialog` as shown and takes the next answer: the chosen path, or nothing when the user
// cancels (or no answer is queued).
std::optional<std::string> show_dialog(const ShownDialog& dialog);

// Every dialog shown, oldest first.
std::vector<ShownDialog> shown_dialogs();

}  // namespace winsim
