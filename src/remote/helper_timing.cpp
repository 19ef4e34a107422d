#include "remote/helper_timing.h"

#include <mutex>
#include <thread>

namespace quorvant::remote {
namespace {

std::mutex timing_mutex;

HelperTiming& current() {
  static HelperTiming timing = default_helper_timing();
  return timing;
}

}  // namespace

HelperTiming default_helper_timing() {
  HelperTiming timing;
  timing.now = [] { return std::chrono::steady_clock::now(); };
  timing.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  return timing;
}

HelperTiming helper_timing() {
  std::lock_guard lock(timing_mutex);
  return current();
}

void set_helper_timing(HelperTiming timing) {
  std::lock_guard lock(timing_mutex);
  current() = std::move(timing);
}

}  // namespace quorvant::remote
