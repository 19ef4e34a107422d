// Maintenance mode and the helper side: what the application's exit calls in them.
#pragma once

namespace quorvant::remote {

// Until maintenance mode is built, it cannot be on: host_stop does nothing.

// Switches maintenance mode off; nothing when it is off (exit step 3 and service_host_stop).
void host_stop();
// Ends an open helper-side session within the exit's bound; nothing when none is open (exit
// step 4). Defined with the helper side (remote/helper_session.h).
void client_disconnect_at_exit();

}  // namespace quorvant::remote
