#include "remote/commands.h"

#include "core/json.h"
#include "p2p/net_probe.h"
#include "remote/account.h"
#include "remote/helper_calls.h"
#include "remote/helper_session.h"
#include "remote/host_info.h"
#include "remote/host_mode.h"
#include "remote/owner_bridge.h"
#include "shell/command.h"

namespace quorvant::remote {
namespace {

using shell::CommandArgs;
using shell::CommandResult;
using shell::RunMode;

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

// A task: the login check, netsh and the key derivation block for seconds.
CommandResult service_host_start(const CommandArgs& args) {
  auto login = args.text("login");
  if (!login) return std::unexpected(login.error());
  auto password = args.text("password");
  if (!password) return std::unexpected(password.error());
  auto relay = args.optional_text("relay");
  if (!relay) return std::unexpected(relay.error());
  auto info = host_start(*login, *password, *relay);
  if (!info) return std::unexpected(info.error());
  return write_host_info(*info);
}

CommandResult service_host_stop(const CommandArgs&) {
  host_stop();
  return Json(nullptr);
}

CommandResult service_host_kick(const CommandArgs&) {
  host_kick();
  return Json(nullptr);
}

CommandResult service_host_info(const CommandArgs&) { return write_host_info(host_info_snapshot()); }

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

// The guard has run; the connect runs here on the blocking pool.
CommandResult service_connect(const CommandArgs& args) {
  auto addr = args.text("addr");
  if (!addr) return std::unexpected(addr.error());
  auto code = args.text("code");
  if (!code) return std::unexpected(code.error());
  auto login = args.text("login");
  if (!login) return std::unexpected(login.error());
  auto password = args.text("password");
  if (!password) return std::unexpected(password.error());
  auto relay = args.optional_text("relay");
  if (!relay) return std::unexpected(relay.error());
  return connect_session(*addr, *code, *login, *password, std::move(*relay));
}

CommandResult service_call(const CommandArgs& args) {
  auto cmd = args.text("cmd");
  if (!cmd) return std::unexpected(cmd.error());
  auto call_args = args.any("args");
  if (!call_args) return std::unexpected(call_args.error());
  return call_remote(*cmd, *call_args);
}

CommandResult service_client_info(const CommandArgs&) { return client_info(); }

CommandResult service_disconnect(const CommandArgs&) {
  client_disconnect();
  return Json(nullptr);
}

}  // namespace

void register_remote_commands() {
  shell::register_command({"account_info", RunMode::sync, true, account_info});
  shell::register_command({"account_set", RunMode::task, true, account_set});
  shell::register_command({"account_avatar", RunMode::sync, true, account_avatar});
  shell::register_command({"service_ui_reply", RunMode::sync, false, service_ui_reply});
  shell::register_command({"service_net_probe", RunMode::task, false, service_net_probe});
  shell::register_command({"service_connect", RunMode::task, true, service_connect});
  shell::register_command({"service_call", RunMode::task, false, service_call});
  shell::register_command({"service_client_info", RunMode::sync, false, service_client_info});
  shell::register_command({"service_disconnect", RunMode::task, false, service_disconnect});
  shell::register_command({"service_host_start", RunMode::task, true, service_host_start});
  shell::register_command({"service_host_stop", RunMode::task, false, service_host_stop});
  shell::register_command({"service_host_kick", RunMode::sync, false, service_host_kick});
  shell::register_command({"service_host_info", RunMode::sync, false, service_host_info});
}

}  // namespace quorvant::remote
