#include "remote/commands.h"

#include "core/json.h"
#include "remote/account.h"
#include "shell/command.h"

namespace quorvant::remote {
namespace {

using shell::CommandArgs;
using shell::CommandResult;

CommandResult reply(const std::expected<AccountInfo, std::string>& info) {
  if (!info) return std::unexpected(info.error());
  return info->to_json();
}

CommandResult account_info(const CommandArgs&) { return load_account_info().to_json(); }

CommandResult account_set(const CommandArgs& args) {
  auto login = args.text("login");
  if (!login) return std::unexpected(login.error());
  auto password = args.text("password");
  if (!password) return std::unexpected(password.error());
  auto old_password = args.optional_text("oldPassword");
  if (!old_password) return std::unexpected(old_password.error());
  std::optional<std::string_view> old;
  if (*old_password) old = **old_password;
  return reply(set_login_and_password(*login, *password, old));
}

CommandResult account_avatar(const CommandArgs& args) {
  auto data_url = args.text("dataUrl");
  if (!data_url) return std::unexpected(data_url.error());
  return reply(set_avatar(*data_url));
}

}  // namespace

void register_remote_commands() {
  shell::register_command({"account_info", shell::RunMode::sync, true, account_info});
  shell::register_command({"account_set", shell::RunMode::task, true, account_set});
  shell::register_command({"account_avatar", shell::RunMode::sync, true, account_avatar});
}

}  // namespace quorvant::remote
