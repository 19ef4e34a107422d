// Maintenance mode and the helper side: what the application's exit calls in them.
#pragma once

namespace quorvant::remote {

// Until maintenance mode and the helper side are built, neither can be on: both do nothing.

// Switches maintenance mode off; nothing when it is off (exit step 3 and service_host_stop).
void host_stop();
// Ends an open helper-side session; nothing when none is open (exit step 4 and service_disconnect).
void client_disconnect();

}  // namespace quorvant::remote
