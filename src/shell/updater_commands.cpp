#include "shell/updater_commands.h"

#include "core/json.h"
#include "shell/command.h"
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

}  // namespace

void register_updater_commands() {
  register_command({"update_check", RunMode::task, false, update_check_command});
  register_command({"update_last", RunMode::sync, false, update_last_command});
  register_command({"open_site_page", RunMode::sync, false, open_site_page_command});
}

}  // namespace quorvant::shell
