#include "cli/options.h"

#include <gtest/gtest.h>

namespace quorvant::cli {
namespace {

using Args = std::vector<std::string>;

TEST(CliOptionValue, FollowsTheValueRule) {
  struct Case {
    Args args;
    std::optional<std::string> value;
  };
  const Case cases[] = {
      {{}, std::nullopt},
      {{"--out"}, std::nullopt},                               // last: no value
      {{"--out", "a.json"}, "a.json"},
      {{"--out", "a.json", "--out", "b.json"}, "a.json"},      // first occurrence only
      {{"--out", "--list"}, std::nullopt},                     // next starts with "--"
      {{"--out", "--"}, std::nullopt},                         // "--" is long enough
      {{"--out", "-"}, "-"},                                   // shorter than two characters
      {{"--out", ""}, ""},                                     // empty text is a value
      {{"--out", "-x"}, "-x"},
      {{"--OUT", "a.json"}, std::nullopt},                     // exact comparison
      {{"x", "--out", "--list", "--out", "b.json"}, std::nullopt},  // later occurrences not looked at
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cli_option_value(c.args, "--out"), c.value) << ::testing::PrintToString(c.args);
  }
}

TEST(SelectMode, FirstModeFlagWhereverItStands) {
  struct Case {
    Args args;
    std::optional<std::string_view> mode;
  };
  const Case cases[] = {
      {{}, std::nullopt},
      {{"--out", "x.json"}, std::nullopt},
      {{"--channel", "beta", "--opt", "a=b"}, std::nullopt},
      {{"--LIST"}, std::nullopt},
      {{"list"}, std::nullopt},
      {{"--list", "--run", "t1"}, "--list"},
      {{"--out", "--check"}, "--check"},  // also right behind an option expecting a value
      {{"x", "y", "--net-probe"}, "--net-probe"},
      {{"--update-download", "--update-check"}, "--update-download"},
      {{"--level", "1", "--profile", "p.json"}, "--level"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(select_mode(c.args), c.mode) << ::testing::PrintToString(c.args);
  }
}

TEST(CliArgs, TheListLeavesOutTheProgramPath) {
  CliArgs args{{"--out", "--list"}};  // program path "--out": it names no option
  EXPECT_EQ(args.list().size(), 1u);
  EXPECT_EQ(args.value("--out"), std::nullopt);
  EXPECT_TRUE(CliArgs{}.list().empty());
}

}  // namespace
}  // namespace quorvant::cli
