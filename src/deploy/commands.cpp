#include "deploy/commands.h"

#include "core/json.h"
#include "deploy/drivers.h"
#include "deploy/iso.h"
#include "deploy/usb.h"
#include "deploy/jobs.h"
#include "shell/command.h"
#include "shell/placeholder.h"

namespace quorvant::deploy {
namespace {

using shell::RunMode;
using shell::placeholder::Arg;
using shell::placeholder::Field;
using shell::placeholder::Guard;
using shell::placeholder::Presence;

std::expected<void, std::string> check_image_args(const Json& value) {
  constexpr auto D = Presence::defaulted;
  return shell::placeholder::check_record(value, "ImageArgs",
                                          {{"iso", Field::text, Presence::required},
                                           {"out", Field::text, Presence::required},
                                           {"edition", Field::text, D},
                                           {"level", Field::text, D},
                                           {"profile", Field::text, D},
                                           {"removeApps", Field::texts, D},
                                           {"user", Field::text, D},
                                           {"password", Field::text, D},
                                           {"skipOobe", Field::boolean, D},
                                           {"bypassChecks", Field::boolean, D},
                                           {"drivers", Field::text, D},
                                           {"os", Field::boolean, D},
                                           {"allEditions", Field::boolean, D}});
}

// Cancelling answers null whether or not a job was running.
void register_cancel(const char* name, JobKind kind) {
  shell::register_command({name, RunMode::sync, false, [kind](const shell::CommandArgs&) -> shell::CommandResult {
                             cancel_job(kind);
                             return Json(nullptr);
                           }});
}

}  // namespace

void register_deploy_commands() {
  register_driver_commands();
  register_iso_commands();
  register_usb_commands();
  register_cancel("driver_cancel", JobKind::driver);
  register_cancel("iso_cancel", JobKind::iso);
  register_cancel("image_cancel", JobKind::image);
  // Not built yet.
  shell::placeholder::register_rows({
      {"built_images", RunMode::sync, Guard::none, {}},
      {"image_build", RunMode::thread, Guard::none, {{"args", Arg::record, check_image_args}}},
      {"image_info", RunMode::task, Guard::none, {{"iso", Arg::text}}},
      {"images_dir", RunMode::sync, Guard::none, {}},
  });
}

}  // namespace quorvant::deploy
