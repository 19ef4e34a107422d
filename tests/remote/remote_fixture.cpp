#include "remote_fixture.h"

#include "p2p/net_settings.h"
#include "p2p/rendezvous.h"
#include "remote/commands.h"
#include "remote/helper_session.h"
#include "remote/helper_timing.h"
#include "remote/host_mode.h"
#include "remote/owner_bridge.h"
#include "remote/service_log.h"
#include "shell/background.h"

namespace quorvant::remote::fixture {
namespace {

// Ends whatever runs, then leaves the process-wide state as a fresh process has it.
void start_afresh() {
  host_stop();
  client_disconnect();
  shell::stop_all_background();
  set_host_mode_options({});
  set_helper_timing(default_helper_timing());
  service_log_forget();
  forget_ui_requests();
  p2p::forget_net_settings();
  p2p::forget_shared_dht();
}

}  // namespace

void RemoteTest::SetUp() {
  MachineTest::SetUp();
  register_remote_commands();
  start_afresh();
}

void RemoteTest::TearDown() {
  start_afresh();
  MachineTest::TearDown();
}

}  // namespace quorvant::remote::fixture
