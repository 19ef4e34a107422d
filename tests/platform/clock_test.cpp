#include "platform/clock.h"

#include <future>

#include <gtest/gtest.h>

namespace quorvant::platform {
namespace {

using namespace std::chrono_literals;

TEST(ManualClockTest, ASleepEndsOnlyOnceAnotherThreadHasMovedTimePastIt) {
  ManualClock clock;
  const MonoTime start = clock.now();
  clock.sleep(0ms);  // nothing to wait for: neither of these may hang
  clock.sleep(-5ms);
  EXPECT_EQ(clock.now(), start);

  // The sleeper reads the time before and after: a sleep woken early sees less than its length.
  auto slept = std::async(std::launch::async, [&clock] {
    MonoTime before = clock.now();
    clock.sleep(1000ms);
    return clock.now() - before;
  });
  Deadline limit(60s);
  while (slept.wait_for(1ms) != std::future_status::ready && !limit.passed()) clock.advance(100ms);
  ASSERT_EQ(slept.wait_for(0ms), std::future_status::ready) << "a sleep past its end did not wake";
  EXPECT_GE(slept.get(), 1000ms);
}

TEST(DeadlineTest, LeftIsNeverNegativeAndPassedFollowsIt) {
  struct Case {
    std::chrono::milliseconds from_now;
    bool passed;
  };
  for (const Case& c : {Case{-5ms, true}, Case{0ms, true}, Case{1h, false}}) {
    SCOPED_TRACE(c.from_now.count());
    Deadline deadline(c.from_now);
    EXPECT_EQ(deadline.passed(), c.passed);
    if (c.passed) {
      EXPECT_EQ(deadline.left(), 0ms);
    } else {
      EXPECT_GT(deadline.left(), 59min);
    }
  }
}

}  // namespace
}  // namespace quorvant::platform
