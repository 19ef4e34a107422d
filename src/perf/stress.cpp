#include "perf/stress.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <system_error>
#include <optional>
#include <stop_token>
#include <vector>

#include "core/json.h"
#include "perf/timing.h"
#include "platform/fs.h"
#include "platform/system_info.h"
#include "shell/background.h"
#include "shell/events.h"

namespace quorvant::perf {
namespace {

constexpr const char* BUSY_MESSAGE = "Стресс-тест уже идёт";
constexpr double MIB = 1024.0 * 1024.0;
// How long the monitor sleeps at most between two looks at the stop flag.
constexpr std::chrono::milliseconds STOP_LOOK{100};

// Set from a start until the monitor has joined every worker; taken with an exchange.
std::atomic<bool> busy{false};
// Tells the workers and the monitor to finish.
std::atomic<bool> stop{false};

// The monitor job of the last test, waited for by the next start or by wait_for_stress_end.
std::mutex monitor_mutex;
std::optional<shell::JobId> monitor_job;

void join_monitor() {
  std::optional<shell::JobId> job;
  {
    std::lock_guard lock(monitor_mutex);
    job = monitor_job;
  }
  if (job) shell::wait_background(*job);
}

struct Test {
  StressCounters counters;
  std::vector<shell::JobId> workers;  // in start order: processor, memory, drive
  std::uint64_t minutes = 0;
};

void join_workers(Test& test) {
  for (shell::JobId worker : test.workers) shell::wait_background(worker);
}

// Starts one job of the test; a stop asked of it through the owner stops the whole test.
shell::JobId start_stress_job(std::string name, std::move_only_function<void()> body) {
  return shell::start_background(std::move(name), [body = std::move(body)](std::stop_token token) mutable {
    std::stop_callback on_stop(token, [] { stop.store(true); });
    body();
  });
}

StressTick sample_tick(Test& test, std::optional<SystemTimesSample>& times, std::uint64_t& last_bytes,
                       std::uint64_t seconds) {
  StressTick tick;
  auto now = system_times_sample();
  tick.seconds = seconds;
  tick.cpu = stress_cpu_percent(times, now);
  times = now;
  auto memory = platform::memory_status();
  const double unknown = std::numeric_limits<double>::quiet_NaN();
  tick.ram_used = memory ? (static_cast<double>(memory->total) - static_cast<double>(memory->available)) / 1e9 : unknown;
  tick.ram_total = memory ? static_cast<double>(memory->total) / 1e9 : unknown;
  std::uint64_t bytes = test.counters.bytes.load();
  tick.disk_mbs = static_cast<double>(bytes - last_bytes) / MIB;
  last_bytes = bytes;
  tick.errors = test.counters.errors.load();
  return tick;
}

// Sleeps on `clock` until `until` in slices, so that a stop is seen within one slice; true when
// the stop flag ended the wait.
bool sleep_until_tick(platform::Clock& clock, platform::MonoTime until) {
  for (;;) {
    if (stop.load()) return true;
    // Rounded up: a wait cut to whole milliseconds would end before the tick's second.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - clock.now());
    if (left.count() <= 0) return false;
    clock.sleep(std::min(left, STOP_LOOK));
  }
}

// Ticks once a second until the stop flag or the time limit, then stops and joins the workers,
// clears the busy flag and sends the last tick: a start on that tick is accepted.
void monitor(std::shared_ptr<Test> test) {
  const std::shared_ptr<platform::Clock> clock = perf_clock();
  const auto start = clock->now();
  const std::uint64_t limit = stress_limit_seconds(test->minutes);
  auto times = system_times_sample();
  std::uint64_t last_bytes = 0;
  for (std::uint64_t n = 1;; ++n) {
    const bool stopped = sleep_until_tick(*clock, start + std::chrono::seconds(n));
    const std::uint64_t seconds = whole_seconds_since(*clock, start);
    const char* reason = stopped ? "stopped" : seconds >= limit ? "time" : "";
    if (*reason == '\0') {
      emit_stress_tick(sample_tick(*test, times, last_bytes, seconds));
      continue;
    }
    stop.store(true);
    join_workers(*test);
    StressTick tick = sample_tick(*test, times, last_bytes, seconds);
    tick.reason = reason;
    tick.done = true;
    busy.store(false);
    emit_stress_tick(tick);
    return;
  }
}

// Starts the workers asked for; a thread that cannot be started throws std::system_error.
void start_workers(const StressOptions& options, Test& test) {
  StressCounters& counters = test.counters;
  if (options.cpu) {
    unsigned processors = platform::logical_processor_count();
    for (unsigned i = 0; i < (processors == 0 ? 1 : processors); ++i)
      test.workers.push_back(start_stress_job("stress-cpu", [] { cpu_spin_worker(stop); }));
  }
  if (options.ram) {
    auto memory = platform::memory_status();
    std::uint64_t words = memory ? memory_stress_words(*memory) : 0;
    test.workers.push_back(start_stress_job("stress-ram", [&counters, words] { ram_stress_worker(counters, words, stop); }));
  }
  if (options.disk)
    test.workers.push_back(
        start_stress_job("stress-disk", [&counters, drive = options.drive] { disk_stress_worker(drive, counters, stop); }));
}

}  // namespace

Json stress_tick_json(const StressTick& tick) {
  Json json = Json::object();
  json["seconds"] = tick.seconds;
  json["cpu"] = core::finite_or_null(tick.cpu);
  json["ramUsed"] = core::finite_or_null(tick.ram_used);
  json["ramTotal"] = core::finite_or_null(tick.ram_total);
  json["diskMbs"] = core::finite_or_null(tick.disk_mbs);
  json["errors"] = tick.errors;
  json["done"] = tick.done;
  json["reason"] = tick.reason;
  return json;
}

void emit_stress_tick(const StressTick& tick) { (void)shell::emit_event("stress-event", stress_tick_json(tick)); }

std::uint64_t stress_limit_seconds(std::uint64_t minutes) {
  std::uint64_t m = minutes == 0 ? 1 : minutes;
  constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();
  return m > MAX / 60 ? MAX : m * 60;
}

std::expected<void, std::string> stress_start_body(const StressOptions& options) {
  if (busy.exchange(true)) return std::unexpected(std::string(BUSY_MESSAGE));
  join_monitor();  // the last test's monitor has cleared the busy flag and is ending
  stop.store(false);
  auto test = std::make_shared<Test>();
  test->minutes = options.minutes;
  try {
    start_workers(options, *test);
    std::lock_guard lock(monitor_mutex);
    monitor_job = start_stress_job("stress-monitor", [test] { monitor(test); });
  } catch (const std::system_error& e) {
    stop.store(true);
    join_workers(*test);
    busy.store(false);
    return std::unexpected("Не удалось запустить поток стресс-теста: " + platform::system_error_text(e.code().value()));
  }
  return {};
}

void stress_stop() { stop.store(true); }

void wait_for_stress_end() { join_monitor(); }

}  // namespace quorvant::perf
