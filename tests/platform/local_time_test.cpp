#include "platform/local_time.h"

#include <regex>

#include <gtest/gtest.h>

#include "support/test_machine.h"

namespace quorvant::platform {
namespace {

TEST(LocalTimeTest, FormatsInTheLocalZone) {
  // POSIX form: three hours east of UTC. Read on the first conversion of this process.
  testing::ScopedEnv tz("TZ", "UTC-3");
  auto late_evening_utc = std::chrono::sys_days{std::chrono::year{2024} / 2 / 29} + std::chrono::hours{22};
  EXPECT_EQ(format_local_time(late_evening_utc, "%Y-%m-%d %H:%M"), "2024-03-01 01:00");
  EXPECT_TRUE(std::regex_match(format_local_time(std::chrono::system_clock::now(), "%Y-%m-%d"),
                               std::regex(R"(\d{4}-\d{2}-\d{2})")));
}

}  // namespace
}  // namespace quorvant::platform
