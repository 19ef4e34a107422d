#include "remote/commands.h"

#include "core/json.h"
#include "p2p/net_probe.h"
#include "remote/account.h"
#include "remote/owner_bridge.h"
#include "shell/command.h"
#include "shell/placeholder.h"

namespace quorvant::remote {
namespace {

using shell::CommandArgs;
using shell::CommandResult;
using shell::RunMode;
using shell::placeholder::Arg;
using shell::placeholder::Guard;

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

// A task, so the probe's seconds of blocking run on the blocking pool.
CommandResult service_net_probe(const CommandArgs&) { return p2p::net_probe(); }

CommandResult account_avatar(const CommandArgs& args) {
  auto data_url = args.text("dataUrl");
  if (!data_url) return std::unexpected(data_url.error());
  return reply(set_avatar(*data_url));
}

CommandResult service_ui_reply(const CommandArgs& args) {
  auto id = args.u64("reqId");
  if (!id) return std::unexpected(id.error());
  auto value = args.any("value");
  if (!value) return std::unexpected(value.error());
  deliver_ui_reply(*id, std::move(*value));
  return Json(nullptr);
}

}  // namespace

void register_remote_commands() {
  shell::register_command({"account_info", RunMode::sync, true, account_info});
  shell::register_command({"account_set", RunMode::task, true, account_set});
  shell::register_command({"account_avatar", RunMode::sync, true, account_avatar});
  shell::register_command({"service_ui_reply", RunMode::sync, false, service_ui_reply});
  shell::register_command({"service_net_probe", RunMode::task, false, service_net_probe});
  // Not built yet (maintenance mode and the helper side).
  shell::placeholder::register_rows({
      {"service_call", RunMode::task, Guard::none, {{"cmd", Arg::text}, {"args", Arg::any}}},
      {"service_client_info", RunMode::sync, Guard::none, {}},
      {"service_connect", RunMode::task, Guard::installed_first,
       {{"addr", Arg::text},
        {"code", Arg::text},
        {"login", Arg::text},
        {"password", Arg::text},
        {"relay", Arg::optional_text}}},
      {"service_disconnect", RunMode::task, Guard::none, {}},
      {"service_host_info", RunMode::sync, Guard::none, {}},
      {"service_host_kick", RunMode::sync, Guard::none, {}},
      {"service_host_start", RunMode::task, Guard::installed_first,
       {{"login", Arg::text}, {"password", Arg::text}, {"relay", Arg::optional_text}}},
      {"service_host_stop", RunMode::task, Guard::none, {}},
  });
}

}  // namespace quorvant::remote
