// Maintenance mode and the helper side: what the application's exit calls in them. Maintenance
// mode's exit step is host_stop_for_exit (remote/host_mode.h).
#pragma once

namespace quorvant::remote {

// Ends an open helper-side session within the exit's bound; nothing when none is open (exit
// step 4). Defined with the helper side (remote/helper_session.h).
void client_disconnect_at_exit();

}  // namespace quorvant::remote
