// The one way a test waits for something another thread or process makes true.
#pragma once

#include <chrono>
#include <functional>
#include <string_view>

#include <gtest/gtest.h>

namespace quorvant::testing {

// How much slower than an idle machine this run may be: QUORVANT_TEST_LOAD, a number of at least
// 1 (say 4 beside a CPU stress run); 1 when unset or unreadable.
double load_factor();

// How long `eventually` waits before it gives up: a minute times the load factor. Long, because only
// a failing test waits it out and a sanitizer build on a busy machine is many times slower; within
// the two minutes a test may run, so that the failure is still reported.
std::chrono::milliseconds wait_limit();

// Polls `ready` (first at once, then at intervals growing to 20 ms) until it answers true or
// `wait_limit()` has passed. The failure names `what` and the limit, for EXPECT_TRUE / ASSERT_TRUE.
::testing::AssertionResult eventually(const std::function<bool()>& ready, std::string_view what = "the condition");

}  // namespace quorvant::testing
