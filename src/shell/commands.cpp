#include "shell/commands.h"

#include "core/text.h"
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
  register_command({"pick_path", RunMode::task, false, [](const CommandArgs& args) -> CommandResult {
                      auto kind = args.text("kind");
                      if (!kind) return std::unexpected(kind.error());
                      auto filter = args.optional_text("filter");
                      if (!filter) return std::unexpected(filter.error());
                      auto chosen = pick_path(*kind, filter->value_or(""));
                      return chosen ? Json(*chosen) : Json(nullptr);
                    }});
  register_command({"reveal", RunMode::sync, false, [](const CommandArgs& args) -> CommandResult {
                      auto path = args.text("path");
                      if (!path) return std::unexpected(path.error());
                      return null_or_error(reveal(*path));
                    }});
  register_command({"data_dir", RunMode::sync, false, [](const CommandArgs&) -> CommandResult {
                      return Json(core::decode_utf8_lossy(app_data_dir()));
                    }});
  register_command({"system_info", RunMode::sync, false,
                    [](const CommandArgs&) -> CommandResult { return Json(windows_version()); }});
  register_command({"read_store", RunMode::sync, false, [](const CommandArgs& args) -> CommandResult {
                      auto name = args.text("name");
                      if (!name) return std::unexpected(name.error());
                      return read_store(*name);
                    }});
  register_command({"write_store", RunMode::sync, false, [](const CommandArgs& args) -> CommandResult {
                      auto name = args.text("name");
                      if (!name) return std::unexpected(name.error());
                      auto value = args.any("value");
                      if (!value) return std::unexpected(value.error());
                      return null_or_error(write_store(*name, *value));
                    }});
  register_command({"locale_info", RunMode::sync, false, [](const CommandArgs&) -> CommandResult {
                      LocaleInfo locale = locale_info();
                      return Json{{"nation", locale.nation}, {"name", locale.name}};
                    }});
  register_command({"load_i18n", RunMode::sync, false, [](const CommandArgs& args) -> CommandResult {
                      auto lang = args.text("lang");
                      if (!lang) return std::unexpected(lang.error());
                      return load_i18n(*lang);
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
                      auto on = args.boolean("on");
                      if (!on) return std::unexpected(on.error());
                      return null_or_error(set_keep_in_tray(*on));
                    }});
  register_small_system_commands();
}

}  // namespace quorvant::shell
