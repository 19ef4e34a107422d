// The run_tweak command: a run is numbered, announced and handed to a worker thread of its own;
// runs never overlap (each worker first takes the run lock) and report through "run-event".
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>

#include "core/json.h"
#include "tweaks/app_state.h"
#include "tweaks/run_options.h"
#include "tweaks/runner.h"

namespace quorvant::tweaks {

// The nine-key payload of "run-event"; unset fields are null.
struct RunEvent {
  std::uint64_t run_id = 0;
  std::string kind;  // "queued", "started", "line", "done"
  std::string id;
  std::string action;
  std::optional<std::string> line;
  std::optional<std::int32_t> code;
  std::optional<std::uint64_t> failed;
  std::optional<std::string> status;
  std::optional<std::string> backup;
  // "done" of a run whose journal line was not written: why. The run cannot be undone from the
  // journal, and the page says so beside the result.
  std::optional<std::string> journal;
};

// An event of `kind` with the six optional fields unset.
RunEvent new_run_event(std::uint64_t run_id, std::string kind, const std::string& id, const std::string& action);
// The payload: all ten keys in order ("journal" last), null for what is unset.
Json run_event_json(const RunEvent& event);
// Sends "run-event" to the page; a failure to send is ignored.
void emit_run_event(const RunEvent& event);
// A run's line sink: one "line" event with `line`.
void emit_run_line(std::uint64_t run_id, const std::string& id, const std::string& action, std::string line);

// Checks the action and the tweak (run_request.h's refusals), numbers the run, sends "queued",
// starts its worker (tweaks::perform_run under the run lock) and returns the run id.
std::expected<std::uint64_t, std::string> run_tweak(AppState& state, const std::string& id, const std::string& action,
                                                    RunOptions opts);

}  // namespace quorvant::tweaks
