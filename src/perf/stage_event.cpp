/*
 * Packs a run's progress into an ordered JSON object and passes it on as a page event.
 */
#include "perf/stage_event.h"

#include "core/json.h"
#include "shell/events.h"

namespace quorvant::perf {

void emit_stage_event(std::string_view event, std::string_view stage, std::uint32_t pct) {
  Json payload = Json::object();
  payload["stage"] = stage;
  payload["pct"] = pct;
  (void)shell::emit_event(event, payload);
}

}  // namespace quorvant::perf
