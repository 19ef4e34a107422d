#include "shell/elevation.h"

#include "core/command_line.h"
#include "core/json.h"
#include "core/try.h"
#include "platform/env.h"
#include "platform/process.h"
#include "shell/app_exit.h"
#include "shell/powershell.h"

namespace quorvant::shell {

bool is_elevated() {
  auto proc = platform::spawn({"fltmc.exe", "fltmc.exe", {}});
  return proc && proc->wait() == 0;
}

std::expected<void, std::string> start_elevated(const std::string& exe) {
  std::string script = "Start-Process -FilePath " + ps_quote(exe) + " -Verb RunAs";
  auto line = core::build_command_line({"powershell.exe", "-NoProfile", "-Command", script});
  if (!line) return std::unexpected(line.error());
  auto proc = platform::spawn({"powershell.exe", *line, {}});
  if (!proc) return std::unexpected(proc.error());
  if (proc->wait() != 0) return std::unexpected("запуск с правами администратора отменён");
  return {};
}

std::expected<Json, std::string> relaunch_as_admin() {
  auto exe = platform::current_exe_path();
  if (!exe) return std::unexpected(exe.error());
  TRY(start_elevated(*exe));
  request_app_exit(0);
  return Json(nullptr);
}

}  // namespace quorvant::shell
