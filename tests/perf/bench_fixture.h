// A benchmark test: its own data directory, an event recorder, and a plan short enough for a test
// (no stage waits, a few blocks on disk).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "perf/bench.h"
#include "shell/data_dir.h"
#include "support/event_recorder.h"
#include "support/test_machine.h"

namespace quorvant::perf {

class BenchTest : public testing::MachineTest {
 protected:
  static BenchPlan quick_plan() {
    BenchPlan plan;
    plan.cpu_single_seconds = 0;
    plan.cpu_multi_seconds = 0;
    plan.ram_seconds = 0;
    plan.ram_buffer_bytes = 64 * 1024;
    plan.disk_blocks = 2;
    plan.processors = 2;
    return plan;
  }

  // bench.tmp of the data directory, as a host path.
  static std::filesystem::path scratch_file() { return std::filesystem::path(shell::data_file_path("bench.tmp")); }

  // The stages of the "bench-event" payloads so far, in order.
  std::vector<std::string> stages() const {
    std::vector<std::string> out;
    for (const Json& payload : events_.payloads("bench-event")) out.push_back(payload["stage"].get<std::string>());
    return out;
  }

  testing::EventRecorder events_;
};

}  // namespace quorvant::perf
