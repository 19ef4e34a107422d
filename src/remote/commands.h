// The remote-maintenance commands of the page.
#pragma once

namespace quorvant::remote {

// Registers account_info, account_set and account_avatar.
void register_remote_commands();

}  // namespace quorvant::remote
