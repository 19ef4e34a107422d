/*
 * Connects command names to the tweak engine's functions. Each handler reads its arguments by
 * name, calls one engine function and turns the result into a JSON reply; a failed argument or
 * call leaves through TRY or null_or_error as the command's error. The handlers capture nothing
 * and fetch the shared state with app_state() when they run, so registering does not touch it.
 */
#include "tweaks/commands.h"

#include "core/json.h"
#include "core/try.h"
#include "shell/command.h"
#include "tweaks/app_state.h"
#include "tweaks/check_status.h"
#include "tweaks/journal.h"
#include "tweaks/load_catalog.h"
#include "tweaks/preset_runs.h"
#include "tweaks/profile_file.h"
#include "tweaks/restore_points.h"
#include "tweaks/run_tweak.h"
#include "tweaks/snapshot.h"
#include "tweaks/tweak_details.h"

namespace quorvant::tweaks {
namespace {

// Split off from register_tweaks_commands(), which calls it in the middle of its own list. The
// four commands that query or change restore points run as tasks; only opening the system's own
// window is sync.
void register_restore_commands() {
  shell::register_command({"create_restore_point", shell::RunMode::task, false,
                           [](const shell::CommandArgs&) -> shell::CommandResult {
                             auto text = TRY(create_restore_point());
                             return Json(text);
                           }});
  shell::register_command({"restore_info", shell::RunMode::task, false,
                           [](const shell::CommandArgs&) -> shell::CommandResult {
                             auto info = TRY(restore_info());
                             return restore_info_json(info);
                           }});
  shell::register_command({"set_system_restore", shell::RunMode::task, false,
                           [](const shell::CommandArgs& args) -> shell::CommandResult {
                             // Read before anything is changed, so a call whose `enable` cannot be
                             // read ends here with System Restore left as it was.
                             auto enable = TRY(args.boolean("enable"));
                             return shell::null_or_error(set_system_restore(enable));
                           }});
  shell::register_command({"delete_restore_points", shell::RunMode::task, false,
                           [](const shell::CommandArgs&) -> shell::CommandResult {
                             return shell::null_or_error(delete_restore_points());
                           }});
  shell::register_command({"open_system_restore", shell::RunMode::sync, false,
                           [](const shell::CommandArgs&) -> shell::CommandResult {
                             return shell::null_or_error(open_system_restore());
                           }});
}

}  // namespace

void register_tweaks_commands() {
  // The handler uses the overload without sources, so the page cannot choose where the catalog is
  // searched for.
  shell::register_command({"load_catalog", shell::RunMode::sync, false,
                           [](const shell::CommandArgs&) -> shell::CommandResult { return load_catalog(app_state()); }});
  shell::register_command({"check_status", shell::RunMode::task, false,
                           [](const shell::CommandArgs& args) -> shell::CommandResult {
                             // An absent `ids` stays an empty optional and means all loaded
                             // tweaks. A list that is present but empty is something else: it
                             // chooses none.
                             auto ids = TRY(args.optional_texts("ids"));
                             return check_status(app_state(), ids);
                           }});
  shell::register_command({"get_journal", shell::RunMode::sync, false,
                           [](const shell::CommandArgs& args) -> shell::CommandResult {
                             auto limit = TRY(args.optional_u64("limit"));
                             // Without a limit the page gets the newest 300 valid entries; an
                             // explicit 0 gives an empty array.
                             return get_journal(limit.value_or(300));
                           }});
  // The only command here with RunMode::thread. Its reply is the run's id, not the outcome of the
  // script.
  shell::register_command({"run_tweak", shell::RunMode::thread, false,
                           [](const shell::CommandArgs& args) -> shell::CommandResult {
                             auto id = TRY(args.text("id"));
                             auto action = TRY(args.text("action"));
                             auto opts = TRY(args.optional_text_map("opts"));
                             // All three arguments have been read by now, so a bad one stops the
                             // command before a run starts. Absent options become an empty map, so
                             // run_tweak() needs no separate case for them.
                             auto run_id = TRY(run_tweak(app_state(), id, action, opts.value_or(std::map<std::string, std::string>{})));
                             return Json(run_id);
                           }});
  shell::register_command({"refresh_snapshot", shell::RunMode::task, false,
                           [](const shell::CommandArgs&) -> shell::CommandResult { return refresh_snapshot(app_state()); }});
  register_restore_commands();
  shell::register_command({"get_preset_runs", shell::RunMode::sync, false,
                           [](const shell::CommandArgs&) -> shell::CommandResult { return get_preset_runs(); }});
  shell::register_command({"save_preset_runs", shell::RunMode::sync, false,
                           [](const shell::CommandArgs& args) -> shell::CommandResult {
                             // Taken as JSON of any shape, because the document belongs to the
                             // page and is stored without being interpreted.
                             auto runs = TRY(args.any("runs"));
                             return shell::null_or_error(save_preset_runs(runs));
                           }});
  shell::register_command({"save_profile", shell::RunMode::sync, false,
                           [](const shell::CommandArgs& args) -> shell::CommandResult {
                             auto content = TRY(args.text("content"));
                             // The time is read here and passed on, so the file name depends only
                             // on what save_profile() is given. The page needs the returned path,
                             // since a counter may have been added to the name.
                             auto path = TRY(save_profile(content, std::chrono::system_clock::now()));
                             return Json(path);
                           }});
  shell::register_command({"tweak_details", shell::RunMode::sync, false,
                           [](const shell::CommandArgs& args) -> shell::CommandResult {
                             auto id = TRY(args.text("id"));
                             return tweak_details(app_state(), id);
                           }});
}

}  // namespace quorvant::tweaks
