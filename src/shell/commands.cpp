/*
 * Fills the command table with the shell's own handlers, small lambdas that read the arguments
 * they need, call into the shell and turn the outcome into JSON. A missing or ill-typed argument
 * ends a handler through TRY before the work behind it starts. Only pick_path is a task; the
 * others run on the invoking thread and hold it until they return. Registration has to happen once
 * per process, because register_command aborts on a name it already holds.
 */
#include "shell/commands.h"

#include "core/text.h"
#include "core/try.h"
#include "shell/command.h"
#include "shell/data_dir.h"
#include "shell/edition.h"
#include "shell/elevation.h"
#include "shell/file_dialog.h"
#include "shell/i18n.h"
#include "shell/locale_info.h"
#include "shell/reveal.h"
#include "shell/store.h"
#include "shell/tray_settings.h"
#include "shell/windows_version.h"

namespace quorvant::shell {
namespace {

void register_small_system_commands() {
  // A dialog stays open as long as the user leaves it, and a sync command would block the main
  // thread for all that time.
  register_command({"pick_path", RunMode::task, false, [](const CommandArgs& args) -> CommandResult {
                      const std::string kind = TRY(args.text("kind"));
                      const std::optional<std::string> filter = TRY(args.optional_text("filter"));
                      auto chosen = pick_path(kind, filter.value_or(""));
                      // When nothing was chosen the page gets null, not an error.
                      return chosen ? Json(*chosen) : Json(nullptr);
                    }});
  register_command({"reveal", RunMode::sync, false, [](const CommandArgs& args) -> CommandResult {
                      const std::string path = TRY(args.text("path"));
                      return null_or_error(reveal(path));
                    }});
  register_command({"data_dir", RunMode::sync, false, [](const CommandArgs&) -> CommandResult {
                      // JSON text has to be valid UTF-8 and a path need not be, so the path is
                      // decoded first, at the price of altering bytes that do not fit.
                      return Json(core::decode_utf8_lossy(app_data_dir()));
                    }});
  register_command({"system_info", RunMode::sync, false,
                    [](const CommandArgs&) -> CommandResult { return Json(windows_version()); }});
  register_command({"read_store", RunMode::sync, false, [](const CommandArgs& args) -> CommandResult {
                      const std::string name = TRY(args.text("name"));
                      return read_store(name);
                    }});
  register_command({"write_store", RunMode::sync, false, [](const CommandArgs& args) -> CommandResult {
                      const std::string name = TRY(args.text("name"));
                      // any accepts null but not a missing key: "value": null is passed to
                      // write_store, while leaving value out is an error and writes nothing.
                      const Json value = TRY(args.any("value"));
                      return null_or_error(write_store(name, value));
                    }});
  register_command({"locale_info", RunMode::sync, false, [](const CommandArgs&) -> CommandResult {
                      LocaleInfo locale = locale_info();
                      return Json{{"nation", locale.nation}, {"name", locale.name}};
                    }});
  register_command({"load_i18n", RunMode::sync, false, [](const CommandArgs& args) -> CommandResult {
                      const std::string lang = TRY(args.text("lang"));
                      return load_i18n(lang);
                    }});
}

}  // namespace

void register_shell_commands() {
  register_command({"install_info", RunMode::sync, false, [](const CommandArgs&) -> CommandResult {
                      return install_info();
                    }});
  register_command({"relaunch_as_admin", RunMode::sync, false, [](const CommandArgs&) -> CommandResult {
                      return relaunch_as_admin();
                    }});
  register_command({"tray_get", RunMode::sync, false, [](const CommandArgs&) -> CommandResult {
                      return Json(KEEP_IN_TRAY.load());
                    }});
  register_command({"tray_set", RunMode::sync, false, [](const CommandArgs& args) -> CommandResult {
                      const bool on = TRY(args.boolean("on"));
                      return null_or_error(set_keep_in_tray(on));
                    }});
  register_small_system_commands();
}

}  // namespace quorvant::shell
