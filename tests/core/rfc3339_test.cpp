/*
 * Checks reading and writing of RFC 3339 times at nanosecond precision. Expected values come from
 * calendar parts through at(), so the parser is not measured against itself, and the last test
 * joins both directions in a round trip.
 */
#include "core/rfc3339.h"

#include <gtest/gtest.h>

namespace quorvant::core {
namespace {

using namespace std::chrono;

// Takes the parts as UTC, so a case with an offset must state the already shifted time.
SystemTimeNs at(int y, unsigned m, unsigned d, int h, int mi, int s, long long ns = 0) {
  return sys_days{year{y} / m / d} + hours{h} + minutes{mi} + seconds{s} + nanoseconds{ns};
}

TEST(Rfc3339Test, ReadsEveryAllowedForm) {
  // The offset is subtracted: 00:10 at -23:59 becomes 00:09 on the next day. Digits after the
  // ninth are cut off, and second 60 rolls over into the following midnight.
  struct Case {
    const char* text;
    SystemTimeNs expected;
  } cases[] = {
      {"2025-03-01T12:30:45Z", at(2025, 3, 1, 12, 30, 45)},
      {"2025-03-01t12:30:45z", at(2025, 3, 1, 12, 30, 45)},
      {"2025-03-01 12:30:45+00:00", at(2025, 3, 1, 12, 30, 45)},
      {"2025-03-01T12:30:45.5Z", at(2025, 3, 1, 12, 30, 45, 500000000)},
      {"2025-03-01T12:30:45.123456789123Z", at(2025, 3, 1, 12, 30, 45, 123456789)},
      {"2025-03-01T12:30:45+03:00", at(2025, 3, 1, 9, 30, 45)},
      {"2025-03-01T00:10:00-23:59", at(2025, 3, 2, 0, 9, 0)},
      {"2024-02-29T00:00:00Z", at(2024, 2, 29, 0, 0, 0)},
      {"2016-12-31T23:59:60Z", at(2017, 1, 1, 0, 0, 0)},
  };
  for (const auto& c : cases) {
    auto parsed = parse_rfc3339(c.text);
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(*parsed, c.expected) << c.text;
  }
}

TEST(Rfc3339Test, RefusesMalformedOrImpossibleTimes) {
  // Most of these differ from a valid time in one detail, such as a missing offset, a one-digit
  // month, 29 February in a common year or a trailing space.
  for (const char* bad : {"", "2025-03-01", "2025-03-01T12:30:45", "2025-03-01X12:30:45Z", "2025-3-01T12:30:45Z",
                          "2025-02-29T00:00:00Z", "2025-13-01T00:00:00Z", "2025-03-01T24:00:00Z",
                          "2025-03-01T12:60:00Z", "2025-03-01T12:30:45.Z", "2025-03-01T12:30:45+24:00",
                          "2025-03-01T12:30:45+0300", "2025-03-01T12:30:45Z ", "2025-03-01T12:30:45+03:00:00"})
    EXPECT_FALSE(parse_rfc3339(bad)) << bad;
}

TEST(Rfc3339Test, WritesUtcWithThreeSixOrNineFractionDigits) {
  EXPECT_EQ(format_rfc3339_utc(at(2025, 3, 1, 12, 30, 45)), "2025-03-01T12:30:45+00:00");
  EXPECT_EQ(format_rfc3339_utc(at(2025, 3, 1, 12, 30, 45, 500000000)), "2025-03-01T12:30:45.500+00:00");
  EXPECT_EQ(format_rfc3339_utc(at(2025, 3, 1, 12, 30, 45, 123456000)), "2025-03-01T12:30:45.123456+00:00");
  EXPECT_EQ(format_rfc3339_utc(at(2025, 3, 1, 12, 30, 45, 1)), "2025-03-01T12:30:45.000000001+00:00");
  // The system clock's own tick may be coarser than a nanosecond, so the value is cast to the type
  // that the parser returns.
  auto now = time_point_cast<nanoseconds>(system_clock::now());
  EXPECT_EQ(parse_rfc3339(format_rfc3339_utc(now)), now);
}

}  // namespace
}  // namespace quorvant::core
