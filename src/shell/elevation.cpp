/*
 * Probes for administrator rights and restarts the program with them, using child processes for
 * both. relaunch_as_admin requests the exit only after start_elevated has succeeded, so a refused
 * prompt leaves this instance running.
 */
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
  const std::string line = TRY(core::build_command_line({"powershell.exe", "-NoProfile", "-Command", script}));
  platform::Process proc = TRY(platform::spawn({"powershell.exe", line, {}}));
  // Start-Process runs without -Wait, so this waits for the prompt to be answered, not for the
  // started program to end.
  if (proc.wait() != 0) return std::unexpected("запуск с правами администратора отменён");
  return {};
}

std::expected<Json, std::string> relaunch_as_admin() {
  const std::string exe = TRY(platform::current_exe_path());
  TRY(start_elevated(exe));
  request_app_exit(0);
  return Json(nullptr);
}

}  // namespace quorvant::shell
