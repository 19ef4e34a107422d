// The Windows Forms dialogs of the file and folder pickers: the dialog is "shown" by taking the
// next answer queued in the machine root; OK prints the chosen path, Cancel prints nothing.
#include <string>

#include "machine/file_dialogs.h"
#include "powershell_scripts.h"
#include "powershell_text.h"
#include "tool.h"

namespace winsim {
namespace {

constexpr std::string_view HEAD = "Add-Type -AssemblyName System.Windows.Forms; $d = New-Object Windows.Forms.";
constexpr std::string_view FOLDER_TAIL = "FolderBrowserDialog; if ($d.ShowDialog() -eq 'OK') { $d.SelectedPath }";
constexpr std::string_view FILTER = "FileDialog; $d.Filter = ";
constexpr std::string_view FILE_TAIL = "; if ($d.ShowDialog() -eq 'OK') { $d.FileName }";

// The dialog the script sets up, or nothing when it is not one of the pickers' scripts.
std::optional<winsim::ShownDialog> dialog_of(std::string_view script) {
  if (!script.starts_with(HEAD)) return std::nullopt;
  script.remove_prefix(HEAD.size());
  if (script == FOLDER_TAIL) return winsim::ShownDialog{"FolderBrowserDialog", std::nullopt};
  std::string kind;
  for (std::string_view k : {"Open", "Save"})
    if (script.starts_with(k)) kind = k;
  if (kind.empty() || script.substr(kind.size(), FILTER.size()) != FILTER) return std::nullopt;
  size_t pos = kind.size() + FILTER.size();
  auto filter = read_single_quoted(script, pos);
  if (!filter || script.substr(pos) != FILE_TAIL) return std::nullopt;
  return winsim::ShownDialog{kind + "FileDialog", *filter};
}

}  // namespace

std::optional<int> file_dialog(std::string_view script) {
  auto dialog = dialog_of(script);
  if (!dialog) return std::nullopt;
  if (auto chosen = winsim::show_dialog(*dialog)) out(*chosen + "\r\n");
  return 0;
}

}  // namespace winsim
