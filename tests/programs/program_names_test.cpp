/*
 * Checks that program names lose versions, bitness marks and extra blanks, and then split into
 * tokens.
 */
#include "programs/program_names.h"

#include <gtest/gtest.h>

namespace quorvant::programs {
namespace {

TEST(ProgramNames, NormaliseAndSplitIntoTokens) {
  struct Case {
    const char* name;
    const char* normalised;
    std::vector<std::string> tokens;
  };
  // A single Latin letter, as in "A-Team", gives no token, while the Cyrillic "я" does. "7-Zip"
  // leaves nothing, so callers must cope with an empty name and no tokens.
  const Case cases[] = {
      {"Foo Bar 2.1 (x64)", "foo bar", {"foo", "bar"}},
      {"Tool (32-bit) Version 3", "tool", {"tool"}},
      {"Suite 64-bit x86 edition", "suite edition", {"suite", "edition"}},
      {"  Game\tLauncher  v2 ", "game launcher v2", {"game", "launcher", "v2"}},
      {"A-Team Helper", "a-team helper", {"team", "helper"}},
      {"Я и Ты", "я и ты", {"я", "и", "ты"}},
      {"7-Zip", "", {}},
      {"Ёлка.Pro", "ёлка.pro", {"ёлка", "pro"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(normalize_program_name(c.name), c.normalised);
    EXPECT_EQ(name_tokens(c.name), c.tokens);
  }
}

}  // namespace
}  // namespace quorvant::programs
