#include "hardware/timing.h"

#include <mutex>
#include <thread>

namespace quorvant::hardware {
namespace {

std::mutex mutex;

HwTiming& current() {
  static HwTiming timing = default_hw_timing();
  return timing;
}

}  // namespace

HwTiming default_hw_timing() {
  HwTiming t;
  t.now = [] { return std::chrono::steady_clock::now(); };
  t.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  return t;
}

HwTiming hw_timing() {
  std::lock_guard lock(mutex);
  return current();
}

void set_hw_timing(HwTiming timing) {
  std::lock_guard lock(mutex);
  current() = std::move(timing);
}

}  // namespace quorvant::hardware
