/*
 * Checks splitting a command line into arguments and building one from them, mostly by feeding the
 * built line back to the splitter.
 */
#include "core/command_line.h"

#include <gtest/gtest.h>

namespace quorvant::core {
namespace {

using Args = std::vector<std::string>;

TEST(SplitCommandLine, DocumentedExamples) {
  struct Case {
    const char* line;
    Args args;
  };
  // Backslashes count only before a quote: three and a quote give one backslash and a literal
  // quote. A doubled quote inside quotes gives one quote and leaves the quoting open, hence `ab" c
  // d`.
  const Case cases[] = {
      {R"(p "abc" d e)", {"p", "abc", "d", "e"}},
      {R"(p a\\b d"e f"g h)", {"p", R"(a\\b)", "de fg", "h"}},
      {R"(p a\\\"b c d)", {"p", R"(a\"b)", "c", "d"}},
      {R"(p a\\\\"b c" d e)", {"p", R"(a\\b c)", "d", "e"}},
      {R"(p a"b"" c d)", {"p", R"(ab" c d)"}},
      {R"("C:\Program Files\x.exe" /a)", {R"(C:\Program Files\x.exe)", "/a"}},
      {R"(C:\dir\tool.exe "")", {R"(C:\dir\tool.exe)", ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_command_line(c.line), c.args) << c.line;
}

TEST(BuildCommandLine, RoundTripsHardArguments) {
  const Args hard = {"", " ", "a b", "\"", "\\", "a\\", "a\\\\", "\\\"", "a\\\"b", "C:\\Program Files\\",
                     "tab\there", "Привет мир", "'quoted'", "x\"y z\\\\\"", "%PATH%", "&|<>^"};
  for (const auto& arg : hard) {
    // The trailing argument shows up quoting that leaks: an unescaped final backslash in `a b\`
    // would swallow the closing quote and join the two.
    auto line = build_command_line({"prog.exe", arg, "tail"});
    ASSERT_TRUE(line);
    EXPECT_EQ(split_command_line(*line), (Args{"prog.exe", arg, "tail"})) << *line;
  }
}

TEST(BuildCommandLine, QuotesProgramWithBlanks) {
  EXPECT_EQ(build_command_line({"C:\\Program Files\\a.exe", "x"}).value(), "\"C:\\Program Files\\a.exe\" x");
}

TEST(BuildCommandLine, RefusesNul) {
  // The explicit length keeps the NUL; a plain literal would end at `a`.
  auto line = build_command_line({"p", std::string("a\0b", 3)});
  ASSERT_FALSE(line);
  EXPECT_NE(line.error().find("нулевой"), std::string::npos);
}

}  // namespace
}  // namespace quorvant::core
