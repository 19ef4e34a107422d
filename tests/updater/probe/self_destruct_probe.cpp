// Stands in for the program in the end-to-end test of self_destruct: runs the command through
// the dispatcher, stays alive a moment (the removal must wait for this process to end), checks
// that nothing was removed meanwhile, and exits with the code the exit path was asked for.
#include <chrono>
#include <cstdio>
#include <thread>

#include "core/json.h"
#include "platform/fs.h"
#include "shell/app_exit.h"
#include "shell/command.h"
#include "shell/data_dir.h"
#include "updater/commands.h"

int main() {
  quorvant::shell::resolve_start_up_paths();
  int exit_code = -1;
  quorvant::shell::set_app_exit_handler([&](int code) { exit_code = code; });
  quorvant::updater::register_updater_commands();
  auto reply = quorvant::shell::invoke_command("self_destruct", quorvant::Json::object());
  std::printf("%s\n", reply ? quorvant::core::to_compact(*reply).c_str() : reply.error().c_str());
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  std::printf("%s\n", quorvant::platform::is_directory(quorvant::shell::app_data_dir()) ? "still-there" : "removed-early");
  std::fflush(stdout);
  return exit_code;
}
