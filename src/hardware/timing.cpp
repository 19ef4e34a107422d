#include "hardware/timing.h"

#include <utility>

#include "core/locked.h"

namespace quorvant::hardware {
namespace {

core::Locked<HwTiming>& current() {
  static core::Locked<HwTiming> timing{{}, default_hw_timing()};
  return timing;
}

}  // namespace

HwTiming default_hw_timing() { return HwTiming{}; }

HwTiming hw_timing() { return current().get(); }

void set_hw_timing(HwTiming timing) { current().set(std::move(timing)); }

}  // namespace quorvant::hardware
