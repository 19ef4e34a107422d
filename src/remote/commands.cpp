/*
 * Connects the page's commands to the account, host and helper functions. Handlers that take
 * arguments read all of them before they act, and TRY returns the first error, so a missing or
 * mistyped argument changes nothing. The called function does the work, and its outcome goes back
 * as JSON or as an error text. The handlers become reachable by name once register_remote_commands
 * has run.
 */
#include "remote/commands.h"

#include <mutex>

#include "core/json.h"
#include "core/try.h"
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

// Shared by the two account setters: an error text passes through unchanged, and success carries
// the account as it now stands, so the page needs no second request.
CommandResult reply(const std::expected<AccountInfo, std::string>& info) {
  if (!info) return std::unexpected(info.error());
  return info->to_json();
}

CommandResult account_info(const CommandArgs&) { return load_account_info().to_json(); }

CommandResult account_set(const CommandArgs& args) {
  const std::string login = TRY(args.text("login"));
  const std::string password = TRY(args.text("password"));
  const std::optional<std::string> old_password = TRY(args.optional_text("oldPassword"));
  // An absent old password stays nullopt, which differs from an empty one. The view points into
  // old_password, so that string has to outlive the call below.
  std::optional<std::string_view> old;
  if (old_password) old = *old_password;
  return reply(set_login_and_password(login, password, old));
}

// A task, so the probe's seconds of blocking run on the blocking pool.
CommandResult service_net_probe(const CommandArgs&) { return p2p::net_probe(); }

// A task: the login check, netsh and the key derivation block for seconds.
CommandResult service_host_start(const CommandArgs& args) {
  const std::string login = TRY(args.text("login"));
  const std::string password = TRY(args.text("password"));
  const std::optional<std::string> relay = TRY(args.optional_text("relay"));
  // A failed start returns its error here, so write_host_info only sees a HostInfo that host_start
  // produced.
  const HostInfo info = TRY(host_start(login, password, relay));
  return write_host_info(info);
}

CommandResult service_host_stop(const CommandArgs&) {
  host_stop();
  // JSON null is the success value of commands that have nothing to report.
  return Json(nullptr);
}

CommandResult service_host_kick(const CommandArgs&) {
  host_kick();
  return Json(nullptr);
}

// Written by the same function as the reply of service_host_start, so the page can read both
// alike.
CommandResult service_host_info(const CommandArgs&) { return write_host_info(host_info_snapshot()); }

CommandResult account_avatar(const CommandArgs& args) {
  const std::string data_url = TRY(args.text("dataUrl"));
  return reply(set_avatar(data_url));
}

// The value may be any JSON, but reqId must read as an unsigned 64-bit number; both are checked
// before anything is delivered.
CommandResult service_ui_reply(const CommandArgs& args) {
  const std::uint64_t id = TRY(args.u64("reqId"));
  Json value = TRY(args.any("value"));
  deliver_ui_reply(id, std::move(value));
  return Json(nullptr);
}

// The guard has run; the connect runs here on the blocking pool.
CommandResult service_connect(const CommandArgs& args) {
  const std::string addr = TRY(args.text("addr"));
  const std::string code = TRY(args.text("code"));
  const std::string login = TRY(args.text("login"));
  const std::string password = TRY(args.text("password"));
  std::optional<std::string> relay = TRY(args.optional_text("relay"));
  return connect_session(addr, code, login, password, std::move(relay));
}

CommandResult service_call(const CommandArgs& args) {
  const std::string cmd = TRY(args.text("cmd"));
  const Json call_args = TRY(args.any("args"));
  return call_remote(cmd, call_args);
}

CommandResult service_client_info(const CommandArgs&) { return client_info(); }

CommandResult service_disconnect(const CommandArgs&) {
  client_disconnect();
  return Json(nullptr);
}

// A handler that can block belongs in RunMode::task. That includes account_set: Argon2id is slow
// by design, and a password change checks the old password as well as hashing the new one.
void register_all() {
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

}  // namespace

void register_remote_commands() {
  // Concurrent callers wait until the first has finished, so the commands are registered when any
  // call returns. Should register_all throw, the flag stays unset and the next call starts over.
  static std::once_flag registered;
  std::call_once(registered, register_all);
}

}  // namespace quorvant::remote
