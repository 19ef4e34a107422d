#include "tweaks/commands.h"

#include "core/json.h"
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

void register_restore_commands() {
  shell::register_command({"create_restore_point", shell::RunMode::task, false,
                           [](const shell::CommandArgs&) -> shell::CommandResult {
                             auto text = create_restore_point();
                             if (!text) return std::unexpected(text.error());
                             return Json(*text);
                           }});
  shell::register_command({"restore_info", shell::RunMode::task, false,
                           [](const shell::CommandArgs&) -> shell::CommandResult {
                             auto info = restore_info();
                             if (!info) return std::unexpected(info.error());
                             return restore_info_json(*info);
                           }});
  shell::register_command({"set_system_restore", shell::RunMode::task, false,
                           [](const shell::CommandArgs& args) -> shell::CommandResult {
                             auto enable = args.boolean("enable");
                             if (!enable) return std::unexpected(enable.error());
                             return shell::null_or_error(set_system_restore(*enable));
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
  shell::register_command({"load_catalog", shell::RunMode::sync, false,
                           [](const shell::CommandArgs&) -> shell::CommandResult { return load_catalog(app_state()); }});
  shell::register_command({"check_status", shell::RunMode::task, false,
                           [](const shell::CommandArgs& args) -> shell::CommandResult {
                             auto ids = args.optional_texts("ids");
                             if (!ids) return std::unexpected(ids.error());
                             return check_status(app_state(), *ids);
                           }});
  shell::register_command({"get_journal", shell::RunMode::sync, false,
                           [](const shell::CommandArgs& args) -> shell::CommandResult {
                             auto limit = args.optional_u64("limit");
                             if (!limit) return std::unexpected(limit.error());
                             return get_journal(limit->value_or(300));
                           }});
  shell::register_command({"run_tweak", shell::RunMode::thread, false,
                           [](const shell::CommandArgs& args) -> shell::CommandResult {
                             auto id = args.text("id");
                             if (!id) return std::unexpected(id.error());
                             auto action = args.text("action");
                             if (!action) return std::unexpected(action.error());
                             auto opts = args.optional_text_map("opts");
                             if (!opts) return std::unexpected(opts.error());
                             auto run_id = run_tweak(app_state(), *id, *action, opts->value_or(std::map<std::string, std::string>{}));
                             if (!run_id) return std::unexpected(run_id.error());
                             return Json(*run_id);
                           }});
  shell::register_command({"refresh_snapshot", shell::RunMode::task, false,
                           [](const shell::CommandArgs&) -> shell::CommandResult { return refresh_snapshot(app_state()); }});
  register_restore_commands();
  shell::register_command({"get_preset_runs", shell::RunMode::sync, false,
                           [](const shell::CommandArgs&) -> shell::CommandResult { return get_preset_runs(); }});
  shell::register_command({"save_preset_runs", shell::RunMode::sync, false,
                           [](const shell::CommandArgs& args) -> shell::CommandResult {
                             auto runs = args.any("runs");
                             if (!runs) return std::unexpected(runs.error());
                             return shell::null_or_error(save_preset_runs(*runs));
                           }});
  shell::register_command({"save_profile", shell::RunMode::sync, false,
                           [](const shell::CommandArgs& args) -> shell::CommandResult {
                             auto content = args.text("content");
                             if (!content) return std::unexpected(content.error());
                             auto path = save_profile(*content, std::chrono::system_clock::now());
                             if (!path) return std::unexpected(path.error());
                             return Json(*path);
                           }});
  shell::register_command({"tweak_details", shell::RunMode::sync, false,
                           [](const shell::CommandArgs& args) -> shell::CommandResult {
                             auto id = args.text("id");
                             if (!id) return std::unexpected(id.error());
                             return tweak_details(app_state(), *id);
                           }});
}

}  // namespace quorvant::tweaks
