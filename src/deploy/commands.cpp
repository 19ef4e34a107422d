/*
 * Connects the deployment modules to the command dispatcher: each module registers its own
 * commands, then the three cancel commands are added here. Their handlers share one body and
 * differ only in the job kind they capture. A once flag guards the whole set, so no repeated call
 * registers a name twice.
 */
#include "deploy/commands.h"

#include <mutex>

#include "core/json.h"
#include "deploy/drivers.h"
#include "deploy/image.h"
#include "deploy/iso.h"
#include "deploy/usb.h"
#include "deploy/jobs.h"
#include "shell/command.h"

namespace quorvant::deploy {
namespace {

using shell::RunMode;

// Cancelling answers null whether or not a job was running.
void register_cancel(const char* name, JobKind kind) {
  shell::register_command({name, RunMode::sync, false, [kind](const shell::CommandArgs&) -> shell::CommandResult {
                             cancel_job(kind);
                             return Json(nullptr);
                           }});
}

void register_all() {
  register_driver_commands();
  register_iso_commands();
  register_usb_commands();
  register_image_commands();
  register_cancel("driver_cancel", JobKind::driver);
  register_cancel("iso_cancel", JobKind::iso);
  register_cancel("image_cancel", JobKind::image);
}

}  // namespace

void register_deploy_commands() {
  static std::once_flag registered;
  // A concurrent caller waits here until the first has finished registering.
  std::call_once(registered, register_all);
}

}  // namespace quorvant::deploy
