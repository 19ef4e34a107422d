#include "remote/helper_timing.h"

#include <thread>
#include <utility>

#include "core/locked.h"

namespace quorvant::remote {
namespace {

core::Locked<HelperTiming>& current() {
  static core::Locked<HelperTiming> timing{{}, default_helper_timing()};
  return timing;
}

}  // namespace

HelperTiming default_helper_timing() {
  HelperTiming timing;
  timing.now = [] { return std::chrono::steady_clock::now(); };
  timing.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  return timing;
}

HelperTiming helper_timing() { return current().get(); }

void set_helper_timing(HelperTiming timing) { current().set(std::move(timing)); }

}  // namespace quorvant::remote
