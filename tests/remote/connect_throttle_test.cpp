// The failure throttle: pauses per source, their end, the bounded table of sources, and the
// bound on handshakes started that wrong codes never reach.
#include "remote/connect_throttle.h"

#include <gtest/gtest.h>

#include "support/eventually.h"

namespace quorvant::remote {
namespace {

using namespace std::chrono_literals;
using Instant = ConnectThrottle::Instant;

const Instant T0 = Instant(1000s);

std::string source(size_t n) { return "10.0." + std::to_string(n / 256) + "." + std::to_string(n % 256); }

TEST(ConnectThrottle, FifthFailureInARowPausesItsSourceForThePauseOnly) {
  ConnectThrottle throttle(30s);
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(throttle.record("127.0.0.2", false, T0));
  EXPECT_TRUE(throttle.admits("127.0.0.2", T0));
  EXPECT_TRUE(throttle.record("127.0.0.2", false, T0));
  EXPECT_FALSE(throttle.admits("127.0.0.2", T0 + 29s));
  EXPECT_FALSE(throttle.admits("127.0.0.2", T0 + 29s));  // a refusal keeps the pause
  EXPECT_TRUE(throttle.admits("127.0.0.3", T0 + 1s));
  EXPECT_TRUE(throttle.admits("127.0.0.2", T0 + 30s));
  EXPECT_TRUE(throttle.admits("127.0.0.2", T0 + 30s));
  // The pause reset the count: four more failures do not pause again, a fifth does.
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(throttle.record("127.0.0.2", false, T0 + 31s));
  EXPECT_TRUE(throttle.record("127.0.0.2", false, T0 + 31s));
}

TEST(ConnectThrottle, SuccessResetsOnlyItsOwnSource) {
  ConnectThrottle throttle(30s);
  for (int i = 0; i < 4; ++i) {
    throttle.record("a", false, T0);
    throttle.record("b", false, T0);
  }
  EXPECT_FALSE(throttle.record("a", true, T0));
  EXPECT_FALSE(throttle.record("a", false, T0));
  EXPECT_TRUE(throttle.record("b", false, T0));
}

TEST(ConnectThrottle, PastItsSizeTheLeastRecentlySeenSourceIsForgotten) {
  ConnectThrottle throttle(30s);
  for (size_t n = 0; n < THROTTLE_SOURCES; ++n)
    for (int i = 0; i < 4; ++i) throttle.record(source(n), false, T0);
  EXPECT_TRUE(throttle.admits(source(0), T0));  // seen again: now the most recent
  throttle.record(source(THROTTLE_SOURCES), false, T0);
  EXPECT_FALSE(throttle.record(source(1), false, T0));  // forgotten: this is its first failure
  EXPECT_TRUE(throttle.record(source(0), false, T0));   // kept: its fifth
}

TEST(ConnectThrottle, APausedSourceIsNeverForgottenBeforeItsPauseEnds) {
  ConnectThrottle throttle(30s);
  for (int i = 0; i < 5; ++i) throttle.record("paused", false, T0);
  // More failing sources than the table holds, all after the pause began.
  for (size_t n = 0; n < 300; ++n) throttle.record(source(n), false, T0 + 1s);
  EXPECT_FALSE(throttle.admits("paused", T0 + 12s));
  EXPECT_TRUE(throttle.admits("paused", T0 + 30s));
}

TEST(ConnectThrottle, ATableFullOfPausedSourcesStillAdmitsANewOne) {
  ConnectThrottle throttle(30s, {1e9, 1e9});
  for (size_t n = 0; n < THROTTLE_SOURCES; ++n)
    for (int i = 0; i < 5; ++i) throttle.record(source(n), false, T0);
  EXPECT_TRUE(throttle.admits("newcomer", T0 + 1s));
  EXPECT_FALSE(throttle.record("newcomer", false, T0 + 1s));  // not counted: there is no room
  EXPECT_FALSE(throttle.admits(source(0), T0 + 1s));
  EXPECT_TRUE(throttle.admits(source(0), T0 + 30s));  // the pauses have ended
}

TEST(ConnectThrottle, WrongCodesNeverTurnAwayASourceThatHasNotFailedFiveTimes) {
  ConnectThrottle throttle(30s, {1e9, 1e9});
  // Many sources each fail a few times: none of it counts against anyone else.
  for (size_t n = 0; n < 2 * THROTTLE_SOURCES; ++n) {
    throttle.count_wrong_code();
    throttle.record(source(n % 1000), false, T0);
  }
  throttle.record("typist", false, T0);
  EXPECT_TRUE(throttle.admits("helper", T0));
  EXPECT_TRUE(throttle.admits("typist", T0 + 1s));
  EXPECT_EQ(throttle.wrong_codes(), 2 * THROTTLE_SOURCES);
}

TEST(ConnectThrottle, PastTheBoundOnStartsEveryComerWaitsForTheNextStart) {
  ConnectThrottle throttle(30s, {20, 2});
  EXPECT_TRUE(throttle.admits("a", T0));
  EXPECT_TRUE(throttle.admits("b", T0));
  EXPECT_FALSE(throttle.admits("helper", T0));  // whoever comes: no source is told apart
  EXPECT_TRUE(testing::eventually([&] { return throttle.admits("helper", T0); }));
}

}  // namespace
}  // namespace quorvant::remote
