// The leftover scan's task lister: "path|actions" lines from the machine root's task store.
#include <cstdio>
#include <string>

#include "machine/scheduled_tasks.h"
#include "powershell_scripts.h"

namespace winsim {
namespace {

// Compared as a whole, so any change to the script text must be made here too.
constexpr std::string_view TASK_SCRIPT =
    "[Console]::OutputEncoding=[Text.Encoding]::UTF8; Get-ScheduledTask | ForEach-Object { $_.TaskPath + $_.TaskName + "
    "'|' + (($_.Actions | ForEach-Object { $_.Execute + ' ' + $_.Arguments }) -join ' ') }";

}  // namespace

std::optional<int> scheduled_task_actions(std::string_view script) {
  if (script != TASK_SCRIPT) return std::nullopt;
  for (const auto& task : scheduled_tasks()) {
    // Actions "a.exe" with "/x" and "b.exe" without arguments give "path|a.exe /x b.exe ", the
    // last space included, as the script's own joining does. A task without actions gives "path|".
    std::string line = task.path + "|";
    for (size_t i = 0; i < task.actions.size(); ++i)
      line += (i ? " " : "") + task.actions[i].execute + " " + task.actions[i].arguments;
    line += "\r\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
  }
  return 0;
}

}  // namespace winsim
