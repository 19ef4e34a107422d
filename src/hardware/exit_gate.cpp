#include "hardware/exit_gate.h"

#include <atomic>
#include <mutex>

#include "platform/clock.h"

namespace quorvant::hardware {
namespace {

std::shared_timed_mutex gate;
std::atomic<bool> closed{false};
std::atomic<bool> requests_closed{false};

}  // namespace

std::expected<HwWork, std::string> enter_hw_work() {
  // The flag is read under the shared lock: a closer sets it first and then waits for the
  // exclusive lock, so work either sees it or is waited for.
  HwWork work(gate);
  if (closed.load()) return std::unexpected(HW_EXITING);
  return work;
}

bool hw_exiting() { return closed.load(); }

bool close_hw_work(platform::MonoTime deadline) {
  closed.store(true);
  std::unique_lock drained(gate, std::defer_lock);
  return drained.try_lock_until(deadline);
}

void close_companion_requests() { requests_closed.store(true); }

bool companion_requests_closed() { return requests_closed.load(); }

void reopen_hw_work() {
  closed.store(false);
  requests_closed.store(false);
}

}  // namespace quorvant::hardware
