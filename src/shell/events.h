// Events from the back end to the page: a name and a JSON payload.
#pragma once

#include <functional>
#include <string_view>

#include "core/json_fwd.h"

namespace quorvant::shell {

using EventSink = std::function<void(std::string_view name, const Json& payload)>;

// Installs the receiver of every event (the desktop bridge; a recorder in tests). Replaces the previous one.
void set_event_sink(EventSink sink);

// Sends `name` with `payload` to every page. Without a sink, or when delivery fails, the event
// is dropped: senders never depend on delivery.
void emit_event(std::string_view name, const Json& payload);

}  // namespace quorvant::shell
