/*
 * Runs capability_matches over a table of names and patterns in which a star stands for any run of
 * characters, even an empty one, as "abab" against "ab*ab" shows.
 */
#include "tweaks/value_match.h"

#include <gtest/gtest.h>

namespace quorvant::tweaks {
namespace {

TEST(CapabilityMatches, StarPatterns) {
  struct Case {
    const char* name;
    const char* pattern;
    bool want;
  };
  // Without a star the whole name must match, so "app.stepsrecorder" alone fails. Patterns are
  // matched regardless of their case, Cyrillic included.
  const Case cases[] = {
      {"app.stepsrecorder~~~~0.0.1.0", "App.StepsRecorder~~~~0.0.1.0", true},
      {"app.stepsrecorder~~~~0.0.1.0", "app.stepsrecorder", false},
      {"app.stepsrecorder~~~~0.0.1.0", "App.StepsRecorder*", true},
      {"app.stepsrecorder~~~~0.0.1.0", "*0.0.1.0", true},
      {"app.stepsrecorder~~~~0.0.1.0", "*", true},
      {"app.stepsrecorder~~~~0.0.1.0", "app*steps*~*0.1.0", true},
      {"app.stepsrecorder~~~~0.0.1.0", "app*0.1*steps*", false},  // middle parts in order
      {"abab", "ab*ab", true},
      {"ab", "ab*ab", false},  // first and last parts may not overlap
      {"ёлка", "ЁЛ*", true},
  };
  for (const Case& c : cases) EXPECT_EQ(capability_matches(c.name, c.pattern), c.want) << c.name << " ~ " << c.pattern;
}

}  // namespace
}  // namespace quorvant::tweaks
