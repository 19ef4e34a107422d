/*
 * Runs the GPU test tool for one step and reduces its output to a reason and an error count.
 * run_load_test starts the process, polls its output through ToolOutput, hands each JSON line to
 * take_line, and at the end makes sure the process is gone. Two deadlines accompany the loop: the
 * grace time that starts with a cancel, and the silence limit that each line renews.
 */
#include "hardware/soft_oc_load_test.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "core/json.h"
#include "core/try.h"
#include "hardware/gpu_tester.h"
#include "hardware/oc_apply.h"
#include "hardware/oc_state.h"
#include "hardware/timing.h"
#include "hardware/tool_output.h"
#include "platform/clock.h"

namespace quorvant::hardware {
namespace {

using namespace std::chrono_literals;

// How soon a cancel reaches a tool that prints nothing.
constexpr std::chrono::milliseconds CANCEL_POLL = 100ms;

std::uint64_t count_of(const Json& tick, const char* key) {
  if (!tick.contains(key)) return 0;
  const Json& v = tick[key];
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return 0;
}

void take_line(const Json& value, LoadTestResult& result) {
  if (!value.is_object() || !value.contains("ev") || !value["ev"].is_string()) return;
  if (value["ev"] == "tick") {
    // Assigned, not added up: the newest tick replaces the one before. A tick with 2 errors and 1
    // vramErrors gives 3.
    result.errors = count_of(value, "errors") + count_of(value, "vramErrors");
  } else if (value["ev"] == "done") {
    result.reason = value.contains("reason") && value["reason"].is_string() ? value["reason"].get<std::string>() : "";
  }
}

}  // namespace

std::expected<LoadTestResult, std::string> run_load_test(std::uint64_t secs, std::stop_token stop) {
  RunningTester tester = TRY(start_gpu_tester({secs, "both", 100, 50, std::nullopt}));
  platform::Process& process = tester.process;
  const HwTiming timing = hw_timing();
  // The cap keeps a huge u64 from overflowing the signed duration. With 30 seconds and the default
  // margin of 60 the limit is 90 seconds.
  const auto silence_limit = std::chrono::seconds(std::min<std::uint64_t>(secs, 1u << 30)) + timing.tool_silence_margin;
  // "crash" stands until a "done" line replaces it, so a tool that ends without one is reported
  // that way.
  LoadTestResult result{"crash", 0};
  ToolOutput output(process.stdout_pipe());
  std::optional<platform::Deadline> stop_grace_end;
  platform::Deadline silence_end(silence_limit);
  std::string line;
  for (;;) {
    // stop_grace_end also marks that "stop" was sent, so it is written once and the grace time is
    // not restarted.
    if (soft_oc_cancel.load() && !stop_grace_end) {
      (void)process.stdin_pipe().write("stop\n");
      stop_grace_end.emplace(timing.tool_stop_grace);
    }
    auto status = output.next(line, CANCEL_POLL);
    if (status == ToolOutput::Status::idle) {
      bool stop_overdue = stop.stop_requested() || (stop_grace_end && stop_grace_end->passed());
      if (stop_overdue || silence_end.passed()) break;
      continue;
    }
    if (status != ToolOutput::Status::line) break;
    // A line that is not JSON counts as a sign of life too.
    silence_end = platform::Deadline(silence_limit);
    if (auto value = tool_json(line)) take_line(*value, result);
  }
  // A tool still there now is ended with its tree: stopped too late, silent, or unreadable.
  if (!process.wait_for(0ms)) process.kill_tree();
  process.stdout_pipe().close();
  process.stdin_pipe().close();
  (void)process.wait();
  return result;
}

}  // namespace quorvant::hardware
