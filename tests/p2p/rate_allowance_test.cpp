/*
 * Feeds one allowance of ten per second with a burst of three a fixed series of instants, so the
 * outcome depends on no real clock.
 */
#include "p2p/rate_allowance.h"

#include <gtest/gtest.h>

namespace quorvant::p2p {
namespace {

using namespace std::chrono_literals;
using Instant = RateAllowance::Instant;

const Instant T0 = Instant(1000s);

TEST(RateAllowance, ABurstThenThePerSecondRateEvenWhenTheClockGoesBack) {
  RateAllowance starts({10, 3});
  struct Case {
    const char* when;
    Instant at;
    bool taken;
  };
  const Case cases[] = {
      {"first of the burst", T0, true},
      {"second", T0, true},
      {"third", T0, true},
      {"burst spent", T0, false},
      {"a tenth of a second on", T0 + 100ms, true},
      {"nothing more yet", T0 + 150ms, false},
      {"an instant read earlier counts as the latest", T0 + 50ms, false},
      {"a long quiet gives back the burst only", T0 + 10s, true},
      {"second after the quiet", T0 + 10s, true},
      {"third after the quiet", T0 + 10s, true},
      {"spent again", T0 + 10s, false},
  };
  // The cases share one allowance, so their order matters. After 100 ms one start is back (0.1 s ×
  // 10); 50 ms later only half of one is. Ten seconds would give 100, but three is the cap.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.when);
    EXPECT_EQ(starts.take(c.at), c.taken);
  }
}

}  // namespace
}  // namespace quorvant::p2p
