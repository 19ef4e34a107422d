// Remote maintenance and accounts: its commands and what the shell calls in it.
#include "app/pending/pending.h"
#include "app/seams.h"

namespace quorvant::remote {

// Does nothing, which fits the declared contract while no session can be opened. The desktop's
// default exit steps call host_stop_for_exit and client_disconnect_at_exit, not this pair.
void host_stop() {}
void client_disconnect() {}

}  // namespace quorvant::remote

namespace quorvant::app::pending {

using shell::RunMode;

// Only service_connect and service_host_start, which open something, are limited by a guard; the
// commands that end a session stay unguarded. The "any" arguments carry JSON whose shape is not
// checked here.
void register_pending_remote() {
  register_pending({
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
      {"service_net_probe", RunMode::task, Guard::none, {}},
      {"service_ui_reply", RunMode::sync, Guard::none, {{"reqId", Arg::u64}, {"value", Arg::any}}},
  });
}

}  // namespace quorvant::app::pending
