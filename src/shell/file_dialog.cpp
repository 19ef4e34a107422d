/*
 * Builds a PowerShell script that shows a dialog and prints the chosen path, then runs it and
 * reads the path from its output. A cancelled dialog prints nothing, which pick_path turns into an
 * empty result.
 */
#include "shell/file_dialog.h"

#include "core/text.h"
#include "shell/powershell.h"

namespace quorvant::shell {

std::string file_dialog_script(std::string_view kind, std::string_view filter) {
  const std::string head = "Add-Type -AssemblyName System.Windows.Forms; $d = New-Object Windows.Forms.";
  if (kind == "folder") return head + "FolderBrowserDialog; if ($d.ShowDialog() -eq 'OK') { $d.SelectedPath }";
  return head + (kind == "save" ? "Save" : "Open") + "FileDialog; $d.Filter = " + ps_quote(filter) +
         "; if ($d.ShowDialog() -eq 'OK') { $d.FileName }";
}

std::optional<std::string> pick_path(std::string_view kind, std::string_view filter) {
  auto output = platform::run_captured(powershell_command(file_dialog_script(kind, filter)));
  if (!output) return std::nullopt;
  // PowerShell ends the printed path with a line break, which must go before the text can serve as
  // a path or be tested for emptiness.
  std::string chosen = core::trim_unicode(core::decode_utf8_lossy(output->out));
  if (chosen.empty()) return std::nullopt;
  return chosen;
}

}  // namespace quorvant::shell
