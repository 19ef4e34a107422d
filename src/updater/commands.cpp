/*
 * Ties the updater's command names to the functions that do the work. Handlers that need arguments
 * fetch them by name, and a failing step ends the handler with its error; the reply is otherwise
 * JSON data, or null for a plain action. Download and preparation are handed to jobs, and a
 * restart uses the installer prepared before it, so preparation has to come first.
 */
#include "updater/commands.h"

#include "core/json.h"
#include "core/try.h"
#include "shell/command.h"
#include "shell/edition.h"
#include "updater/install.h"
#include "updater/links.h"
#include "updater/installer_copy.h"
#include "updater/update_jobs.h"
#include "updater/site_pages.h"
#include "updater/update_check.h"

namespace quorvant::updater {
namespace {

shell::CommandResult update_check_command(const shell::CommandArgs& args) {
  const std::string channel = TRY(args.text("channel"));
  const bool force = TRY(args.boolean("force"));
  return check_update(channel, force);
}

shell::CommandResult update_last_command(const shell::CommandArgs&) {
  auto cached = read_update_cache(std::nullopt);
  // Having no cached result is not an error: the page gets null. This command starts no check of
  // its own.
  if (!cached) return Json(nullptr);
  return build_update_info(cached->manifest, cached->checked);
}

shell::CommandResult open_site_page_command(const shell::CommandArgs& args) {
  const std::string kind = TRY(args.text("kind"));
  TRY(open_site_page(kind));
  return Json(nullptr);
}

shell::CommandResult update_download_command(const shell::CommandArgs& args) {
  const std::string channel = TRY(args.text("channel"));
  if (shell::find_installed_copy().portable)
    return std::unexpected("Скачать обновление внутри программы можно только в установленной версии");
  // The parsed value is not used; the call is here so that an unknown channel is refused before a
  // job starts.
  TRY(parse_update_channel(channel));
  TRY(start_download_job(channel));
  return Json(nullptr);
}

shell::CommandResult update_inspect_command(const shell::CommandArgs& args) {
  const std::string path = TRY(args.text("path"));
  return installer_info_json(TRY(check_installer_file(path)));
}

shell::CommandResult update_prepare_command(const shell::CommandArgs& args) {
  const std::string path = TRY(args.text("path"));
  // Portable copies are turned away before the file is looked at, so they get this message
  // whatever the path holds.
  if (shell::find_installed_copy().portable) return std::unexpected("Обновление работает только в установленной версии");
  // The file is checked again here even if update_inspect has already accepted it, since it may
  // have changed in between. The job receives the result of this check, not the bare path.
  InstallerInfo info = TRY(check_installer_file(path));
  TRY(start_copy_job(std::move(info)));
  return Json(nullptr);
}

shell::CommandResult update_restart_command(const shell::CommandArgs&) {
  TRY(restart_into_prepared_installer());
  return Json(nullptr);
}

shell::CommandResult open_url_command(const shell::CommandArgs& args) {
  const std::string url = TRY(args.text("url"));
  TRY(open_url(url));
  return Json(nullptr);
}

shell::CommandResult install_run_command(const shell::CommandArgs&) {
  // Null means that the setup program was started, not that the installation has finished.
  TRY(install_run());
  return Json(nullptr);
}

shell::CommandResult self_destruct_command(const shell::CommandArgs&) {
  // The folders are deleted by a separate cmd.exe that first waits for this process to end, so a
  // null reply means removal is arranged, not done.
  TRY(self_destruct());
  return Json(nullptr);
}

}  // namespace

// The quoted names are what callers use, so renaming one here breaks them. Checking runs as a
// task, download and preparation on a thread, and the other commands are sync.
void register_updater_commands() {
  shell::register_command({"update_check", shell::RunMode::task, false, update_check_command});
  shell::register_command({"update_last", shell::RunMode::sync, false, update_last_command});
  shell::register_command({"open_site_page", shell::RunMode::sync, false, open_site_page_command});
  shell::register_command({"update_download", shell::RunMode::thread, false, update_download_command});
  shell::register_command({"update_inspect", shell::RunMode::sync, false, update_inspect_command});
  shell::register_command({"update_prepare", shell::RunMode::thread, false, update_prepare_command});
  shell::register_command({"update_restart", shell::RunMode::sync, false, update_restart_command});
  shell::register_command({"open_url", shell::RunMode::sync, false, open_url_command});
  shell::register_command({"install_run", shell::RunMode::sync, false, install_run_command});
  shell::register_command({"self_destruct", shell::RunMode::sync, false, self_destruct_command});
}

}  // namespace quorvant::updater
