#include "perf/timing.h"

#include <thread>
#include <utility>

#include "core/locked.h"

namespace quorvant::perf {
namespace {

core::Locked<PerfTiming>& current() {
  static core::Locked<PerfTiming> timing{{}, default_perf_timing()};
  return timing;
}

}  // namespace

PerfTiming default_perf_timing() {
  PerfTiming t;
  t.now = [] { return std::chrono::steady_clock::now(); };
  t.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  return t;
}

PerfTiming perf_timing() { return current().get(); }

void set_perf_timing(PerfTiming timing) { current().set(std::move(timing)); }

std::uint64_t whole_seconds_since(const PerfClock& clock, std::chrono::steady_clock::time_point start) {
  auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(clock() - start).count();
  return elapsed < 0 ? 0 : static_cast<std::uint64_t>(elapsed);
}

double seconds_since(const PerfClock& clock, std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(clock() - start).count();
}

}  // namespace quorvant::perf
