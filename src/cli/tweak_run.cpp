/*
 * Runs one tweak silently and turns the finished record into JSON, shortening the output from its
 * start and reducing the elapsed time to a float.
 */
#include "cli/tweak_run.h"

#include <chrono>
#include <cstdint>

#include "core/json.h"
#include "platform/clock.h"
#include "tweaks/check_status.h"

namespace quorvant::cli {
namespace {

// Seconds in single precision, as the record reports them; null when not finite.
Json seconds_json(platform::MonoTime::duration elapsed) {
  auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  // Only the part below one second is left here: 2.5 s splits into whole 2 and nanos 500000000,
  // which add up to 2.5 again.
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - whole);
  float seconds = static_cast<float>(whole.count()) + static_cast<float>(nanos.count()) / 1e9f;
  return core::finite_or_null(seconds);
}

}  // namespace

tweaks::RunRecord run_tweak_cli(const tweaks::Tweak& tweak, tweaks::Action action, const RunOptions& options) {
  return tweaks::perform_run(tweak, action, options, [](std::string) {});
}

Json run_record_json(const tweaks::Tweak& tweak, const tweaks::RunRecord& record, size_t max_lines) {
  const std::vector<std::string>& output = record.outcome.output;
  size_t first = output.size() > max_lines ? output.size() - max_lines : 0;
  Json result = Json::object();
  result["action"] = tweaks::action_name(record.action);
  result["backup"] = core::optional_json(record.outcome.backup);
  result["code"] = record.outcome.code;
  result["failed"] = record.outcome.failed;
  result["id"] = tweak.id;
  result["lines"] = std::vector<std::string>(output.begin() + static_cast<std::ptrdiff_t>(first), output.end());
  result["seconds"] = seconds_json(record.elapsed);
  result["status"] = tweaks::status_text(record.status);
  if (record.journal_error) result["journal"] = *record.journal_error;
  return result;
}

}  // namespace quorvant::cli
