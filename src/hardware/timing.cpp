#include "hardware/timing.h"

#include <thread>
#include <utility>

#include "core/locked.h"

namespace quorvant::hardware {
namespace {

core::Locked<HwTiming>& current() {
  static core::Locked<HwTiming> timing{{}, default_hw_timing()};
  return timing;
}

}  // namespace

HwTiming default_hw_timing() {
  HwTiming t;
  t.now = [] { return std::chrono::steady_clock::now(); };
  t.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  return t;
}

HwTiming hw_timing() { return current().get(); }

void set_hw_timing(HwTiming timing) { current().set(std::move(timing)); }

}  // namespace quorvant::hardware
