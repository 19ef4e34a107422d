// The owner's page half for the whole-road tests: answers the copy's "service-request" and
// "service-cmd" events through service_ui_reply as ui/js/state/owner_bridge.js does, with every
// request allowed and the commands carried out one after another in arrival order.
#pragma once

#include "road/harness/instance.h"

namespace quorvant::road {

// "ping" answers {"pong": true}; "status" gathers the owner's state through the copy's own
// commands (load_catalog, check_status, get_preset_runs) in the page's form; any other command
// is answered "не выполнено", the bridge's word for a command the page did not carry out.
// Must be attached before a helper connects; lives as long as the instance.
void attach_owner_page(Instance& owner);

// The owner's state as the page's "status" answer builds it, or the error text of the first
// command that failed. Blocks for the commands' time.
std::expected<Json, std::string> owner_status(Instance& owner);

}  // namespace quorvant::road
