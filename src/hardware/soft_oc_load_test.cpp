#include "hardware/soft_oc_load_test.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "core/json.h"
#include "core/text.h"
#include "hardware/gpu_tester.h"
#include "hardware/nvml.h"
#include "hardware/oc_apply.h"
#include "hardware/oc_state.h"
#include "hardware/timing.h"
#include "hardware/tool_output.h"

namespace quorvant::hardware {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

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
    result.errors = count_of(value, "errors") + count_of(value, "vramErrors");
  } else if (value["ev"] == "done") {
    result.reason = value.contains("reason") && value["reason"].is_string() ? value["reason"].get<std::string>() : "";
  }
}

std::string trimmed_lower(const std::string& text) { return core::ascii_lower(core::trim_unicode(text)); }

}  // namespace

std::expected<LoadTestResult, std::string> run_load_test(std::uint64_t secs, std::uint32_t adapter, std::stop_token stop) {
  auto process = start_gpu_tester({secs, "both", 100, 50, adapter});
  if (!process) return std::unexpected(process.error());
  const HwTiming timing = hw_timing();
  const auto silence_limit = std::chrono::seconds(std::min<std::uint64_t>(secs, 1u << 30)) + timing.tool_silence_margin;
  LoadTestResult result{"crash", 0};
  ToolOutput output(process->stdout_pipe());
  std::optional<Clock::time_point> stop_sent;
  auto last_line = Clock::now();
  std::string line;
  for (;;) {
    if (soft_oc_cancel.load() && !stop_sent) {
      (void)process->stdin_pipe().write("stop\n");
      stop_sent = Clock::now();
    }
    auto status = output.next(line, CANCEL_POLL);
    if (status == ToolOutput::Status::idle) {
      bool stop_overdue = stop.stop_requested() || (stop_sent && Clock::now() - *stop_sent >= timing.tool_stop_grace);
      if (stop_overdue || Clock::now() - last_line >= silence_limit) break;
      continue;
    }
    if (status != ToolOutput::Status::line) break;
    last_line = Clock::now();
    if (auto value = tool_json(line)) take_line(*value, result);
  }
  // A tool still there now is ended with its tree: stopped too late, silent, or unreadable.
  if (!process->wait_for(0ms)) process->kill_tree();
  process->stdout_pipe().close();
  process->stdin_pipe().close();
  (void)process->wait();
  return result;
}

std::optional<std::uint32_t> match_adapter(const Json& list, const std::string& name, std::size_t k) {
  if (!list.is_array()) return std::nullopt;
  const std::string wanted = trimmed_lower(name);
  for (const Json& a : list) {
    if (!a.is_object() || !a.contains("name") || !a["name"].is_string() || !a.contains("index")) continue;
    if (trimmed_lower(a["name"].get<std::string>()) != wanted) continue;
    if (k-- > 0) continue;
    if (!a["index"].is_number_unsigned() || a["index"].get<std::uint64_t>() > UINT32_MAX) return std::nullopt;
    return a["index"].get<std::uint32_t>();
  }
  return std::nullopt;
}

std::expected<std::uint32_t, std::string> tool_adapter_for(std::uint32_t gpu) {
  const char* not_found = "тестер видеокарты не нашёл эту карту";
  auto output = run_gpu_tester_list();
  if (!output) return std::unexpected(output.error());
  auto list = tool_json(*output);
  if (!list) return std::unexpected(not_found);
  std::string name = nvidia_card_state(gpu).name;
  std::size_t k = 0;
  for (std::uint32_t i = 0; i < gpu; ++i) k += trimmed_lower(nvidia_card_state(i).name) == trimmed_lower(name);
  auto adapter = match_adapter(*list, name, k);
  if (!adapter || name.empty()) return std::unexpected(not_found);
  return *adapter;
}

}  // namespace quorvant::hardware
