// The soft overclocking search: for one NVIDIA card, the highest core offset and then the highest
// memory offset that pass a load test, raised step by step; each step is announced in
// oc_guard.json before its clocks change, and reported as "oc-soft-event".
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>

#include "core/json_fwd.h"

namespace quorvant::hardware {

struct SoftPlan {
  std::uint32_t gpu = 0;
  std::uint64_t test_secs = 30;
  std::int32_t core_step = 15;
  std::int32_t core_max = 150;
  std::int32_t mem_step = 100;
  std::int32_t mem_max = 600;
};

// The seconds per test of a given `plan` argument: an object whose optional "testSecs" (u64; absent
// or null: 30) is clamped to 10..300, or the array of that one value; other keys ignored. (An
// absent or null plan means 30 s too.) Error: the record reader's message.
std::expected<std::uint64_t, std::string> read_soft_test_secs(const Json& plan);

// Claims the running flag ("Мягкий разгон уже идёт" when it was set), clears the cancel flag and
// starts the search as a background job. The caller has passed the edition guard. Thread-safe.
std::expected<void, std::string> oc_soft_start_body(const SoftPlan& plan);

// Asks the running search to stop. Thread-safe.
void oc_soft_stop_body();

// The search itself (the background job's body): ends with the done event, oc_guard.json gone,
// the card reset unless the search ended with "ok", and the running flag cleared last.
// A stop request of the job counts as a cancel whose tool is ended at once.
void soft_oc_worker(const SoftPlan& plan, std::stop_token stop);

// The exit step's part: asks a running search to stop and waits up to `limit` until it has handed
// the card back. Returns whether no search runs any more.
bool stop_soft_oc_within(std::chrono::milliseconds limit);

}  // namespace quorvant::hardware
