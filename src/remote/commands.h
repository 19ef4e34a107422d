// The remote-maintenance commands of the page.
#pragma once

namespace quorvant::remote {

// Registers the remote-maintenance commands: the accounts and the maintenance session; once per
// process, later calls do nothing. Thread-safe.
void register_remote_commands();

}  // namespace quorvant::remote
