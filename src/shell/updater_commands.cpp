/*
 * Exposes the update, link and install actions as named commands. The handlers are thin adapters:
 * they read their arguments, if any, call the function that does the work and turn its outcome
 * into JSON or an error text. A bad argument returns before anything is started, and commands with
 * nothing to report answer null. For a download or a copy, null means only that the job has
 * started; its progress and result arrive as update events. The handlers are private here, so they
 * can be reached by name only after register_updater_commands has run.
 */
#include "shell/updater_commands.h"

#include "core/json.h"
#include "shell/command.h"
#include "shell/edition.h"
#include "shell/install.h"
#include "shell/links.h"
#include "shell/updater/installer_copy.h"
#include "shell/updater/update_jobs.h"
#include "shell/updater/site_pages.h"
#include "shell/updater/update_check.h"

namespace quorvant::shell {
namespace {

CommandResult update_check_command(const CommandArgs& args) {
  auto channel = args.text("channel");
  if (!channel) return std::unexpected(channel.error());
  auto force = args.boolean("force");
  if (!force) return std::unexpected(force.error());
  return check_update(*channel, *force);
}

// Answers from the update cache without calling check_update; having no cached manifest gives
// null, not an error.
CommandResult update_last_command(const CommandArgs&) {
  auto cached = read_update_cache(std::nullopt);
  if (!cached) return Json(nullptr);
  return build_update_info(cached->manifest, cached->checked);
}

CommandResult open_site_page_command(const CommandArgs& args) {
  auto kind = args.text("kind");
  if (!kind) return std::unexpected(kind.error());
  if (auto opened = open_site_page(*kind); !opened) return std::unexpected(opened.error());
  return Json(nullptr);
}

// The refusals come before the job starts: first a portable copy, then a channel that does not
// parse, so neither takes the job slot. Parsing serves only as a check, and the job receives the
// original text.
CommandResult update_download_command(const CommandArgs& args) {
  auto channel = args.text("channel");
  if (!channel) return std::unexpected(channel.error());
  if (find_installed_copy().portable)
    return std::unexpected("Скачать обновление внутри программы можно только в установленной версии");
  if (auto ok = parse_update_channel(*channel); !ok) return std::unexpected(ok.error());
  if (auto started = start_download_job(*channel); !started) return std::unexpected(started.error());
  return Json(nullptr);
}

// Runs the same file check as update_prepare but only reports what it found. It does not ask
// whether this copy is portable, so a file can be inspected where update_prepare would refuse.
CommandResult update_inspect_command(const CommandArgs& args) {
  auto path = args.text("path");
  if (!path) return std::unexpected(path.error());
  auto info = check_installer_file(*path);
  if (!info) return std::unexpected(info.error());
  return installer_info_json(*info);
}

// Checks the file itself instead of relying on an earlier update_inspect, because the path comes
// with this call and the two commands are independent. The checked info then moves into the copy
// job.
CommandResult update_prepare_command(const CommandArgs& args) {
  auto path = args.text("path");
  if (!path) return std::unexpected(path.error());
  if (find_installed_copy().portable) return std::unexpected("Обновление работает только в установленной версии");
  auto info = check_installer_file(*path);
  if (!info) return std::unexpected(info.error());
  if (auto started = start_copy_job(std::move(*info)); !started) return std::unexpected(started.error());
  return Json(nullptr);
}

CommandResult update_restart_command(const CommandArgs&) {
  if (auto restarted = restart_into_prepared_installer(); !restarted) return std::unexpected(restarted.error());
  return Json(nullptr);
}

CommandResult open_url_command(const CommandArgs& args) {
  auto url = args.text("url");
  if (!url) return std::unexpected(url.error());
  if (auto opened = open_url(*url); !opened) return std::unexpected(opened.error());
  return Json(nullptr);
}

CommandResult install_run_command(const CommandArgs&) {
  if (auto started = install_run(); !started) return std::unexpected(started.error());
  return Json(nullptr);
}

CommandResult self_destruct_command(const CommandArgs&) {
  if (auto started = self_destruct(); !started) return std::unexpected(started.error());
  return Json(nullptr);
}

}  // namespace

// The run mode concerns the handler, not the job it starts: update_download and update_prepare
// finish as soon as the job's own thread is running.
void register_updater_commands() {
  register_command({"update_check", RunMode::task, false, update_check_command});
  register_command({"update_last", RunMode::sync, false, update_last_command});
  register_command({"open_site_page", RunMode::sync, false, open_site_page_command});
  register_command({"update_download", RunMode::thread, false, update_download_command});
  register_command({"update_inspect", RunMode::sync, false, update_inspect_command});
  register_command({"update_prepare", RunMode::thread, false, update_prepare_command});
  register_command({"update_restart", RunMode::sync, false, update_restart_command});
  register_command({"open_url", RunMode::sync, false, open_url_command});
  register_command({"install_run", RunMode::sync, false, install_run_command});
  register_command({"self_destruct", RunMode::sync, false, self_destruct_command});
}

}  // namespace quorvant::shell
