/*
 * Keeps one process-wide timing record behind a lock; readers get a copy, so a replacement reaches
 * only those who ask for it afterwards.
 */
#include "remote/helper_timing.h"

#include <utility>

#include "core/locked.h"

namespace quorvant::remote {
namespace {

core::Locked<HelperTiming>& current() {
  static core::Locked<HelperTiming> timing{{}, default_helper_timing()};
  return timing;
}

}  // namespace

HelperTiming default_helper_timing() { return HelperTiming{}; }

HelperTiming helper_timing() { return current().get(); }

void set_helper_timing(HelperTiming timing) { current().set(std::move(timing)); }

}  // namespace quorvant::remote
