// The system stress test: processor, memory and one drive loaded at once for a number of minutes,
// with a monitor that sends the load to the page as "stress-event" once a second. One test at a
// time; the commands never wait for a worker.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "core/json_fwd.h"
#include "perf/stress_workers.h"

namespace quorvant::perf {

// What stress_start asks for.
struct StressOptions {
  bool cpu = false;
  bool ram = false;
  bool disk = false;
  std::uint64_t minutes = 0;  // 0 counts as 1
  std::string drive;          // "C:"; used only with `disk`
};

// One monitor tick (StressTick).
struct StressTick {
  std::uint64_t seconds = 0;
  double cpu = 0;
  double ram_used = 0;   // decimal GB
  double ram_total = 0;  // decimal GB
  double disk_mbs = 0;   // MiB in the last interval
  std::uint64_t errors = 0;
  bool done = false;
  std::string reason;    // "", "stopped" or "time"
};

// {"seconds", "cpu", "ramUsed", "ramTotal", "diskMbs", "errors", "done", "reason"} in this order;
// a figure that is not finite is null.
Json stress_tick_json(const StressTick& tick);

// Sends "stress-event" with the tick; a failure to send is ignored.
void emit_stress_tick(const StressTick& tick);

// The test length in seconds: max(minutes, 1) × 60, saturating instead of wrapping.
std::uint64_t stress_limit_seconds(std::uint64_t minutes);

// Starts a test: the workers asked for (one processor worker per logical processor, the memory
// worker on half the available memory, the drive worker) and the monitor, timed by
// perf_clock(). Thread-safe. Errors: "Стресс-тест уже идёт" while a test exists (until its
// monitor has joined every worker, which is before its last tick is sent); the message for a thread that could not be started, after
// what had started is stopped and joined.
std::expected<void, std::string> stress_start_body(const StressOptions& options);

// Sets the stop flag. Every worker sees it within about 100 ms of its work and the monitor within
// 100 ms of its sleep; the monitor then joins the workers and sends the last tick, after which a
// start is accepted. Thread-safe; never waits.
void stress_stop();

// Waits until the last test's monitor has ended (tests, and a clean end of the process).
void wait_for_stress_end();

}  // namespace quorvant::perf
