// Building what the run modes run: --opt pairs, preset levels and profile files.
#include "cli/plan.h"

#include <optional>

#include <gtest/gtest.h>

#include "support/test_machine.h"

namespace quorvant::cli {
namespace {

using Args = std::vector<std::string>;

// Calls the plan builders directly, without starting the program. A plan is an ordered list of
// entries, each with an id and its options: level_plan makes one from presets, add_profile_entries
// changes an existing one in place, and remove_planned_id takes entries out. cli_run_options and
// profile_options produce the options alone, from arguments and from JSON. Since order is part of
// the result, the tests compare the id sequence through this helper and check options separately.
std::vector<std::string> ids_of(const Plan& plan) {
  std::vector<std::string> ids;
  for (const auto& e : plan) ids.push_back(e.id);
  return ids;
}

TEST(CliRunOptions, PairsAfterOptSplitAtTheFirstEquals) {
  struct Case {
    Args argv;
    RunOptions options;
  };
  // In "--opt --opt k=v" the first pair is --opt with the value "--opt", which has no equals sign
  // and adds nothing; the second pair gives k the value v. A trailing --opt has no neighbour to
  // read.
  const Case cases[] = {
      {{"quorvant", "--run", "t"}, {}},
      {{"quorvant", "--opt", "a=1", "--opt", "b="}, {{"a", "1"}, {"b", ""}}},
      {{"quorvant", "--opt", "a=1=2"}, {{"a", "1=2"}}},
      {{"quorvant", "--opt", "a=1", "--opt", "a=2"}, {{"a", "2"}}},    // the later key wins
      {{"quorvant", "--opt", "plain", "--opt", "=v"}, {{"", "v"}}},    // no "=": nothing
      {{"quorvant", "--opt", "--mode=fast"}, {{"--mode", "fast"}}},   // taken even when it starts with "--"
      {{"--opt", "x=1", "--run", "t"}, {{"x", "1"}}},                  // the program path counts too
      {{"quorvant", "--opt", "--opt", "k=v"}, {{"k", "v"}}},           // every neighbouring pair
      {{"quorvant", "--opt"}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(cli_run_options(c.argv), c.options) << ::testing::PrintToString(c.argv);
}

TEST(ProfileOptions, StringMembersOnly) {
  // Other types are dropped, not converted: 2 does not become "2". The empty string is still a
  // string and stays.
  EXPECT_EQ(profile_options(Json{{"a", "1"}, {"b", 2}, {"c", nullptr}, {"d", Json::array()}, {"e", ""}}),
            (RunOptions{{"a", "1"}, {"e", ""}}));
  EXPECT_EQ(profile_options(Json::array({"a"})), RunOptions{});
}

// Mixes usable entries with ones that must be ignored: a repeated t1, an id that is a number, a
// negative level and an item with no level. The level named "01" has the number 2, so matching by
// id and by number give different plans.
const Json PRESETS = Json::parse(R"({
  "levels": [
    {"id": "basic", "level": 1},
    {"id": "01", "level": 2},
    {"id": "x", "level": -1},
    {"id": "float", "level": 3.0},
    {"id": "max", "level": 3}
  ],
  "items": [
    {"id": "t1", "level": 1},
    {"id": "t3", "level": 3},
    {"id": "t2", "level": 2},
    {"id": "t1", "level": 2},
    {"id": 5, "level": 1},
    {"id": "neg", "level": -1},
    {"id": "nolevel"},
    {"id": "t0", "level": 0}
  ]
})");

TEST(LevelPlan, MatchesByIdOrNumberAndPlansItemsUpToIt) {
  struct Case {
    std::string level;
    std::vector<std::string> ids;
  };
  // For "2" the items from 0 to 2 are kept in listed order: t1, t2, t0. t3 is too high, and the
  // second t1 is dropped because the first keeps its place, unlike in a profile, where the later
  // entry wins.
  const Case cases[] = {
      {"basic", {"t1", "t0"}},
      {"1", {"t1", "t0"}},
      {"01", {"t1", "t2", "t0"}},  // only the level whose id is that very text
      {"2", {"t1", "t2", "t0"}},
      {"3", {"t1", "t3", "t2", "t0"}},
      {"max", {"t1", "t3", "t2", "t0"}},
  };
  for (const Case& c : cases) {
    auto plan = level_plan(PRESETS, c.level);
    ASSERT_TRUE(plan) << c.level << ": " << plan.error();
    EXPECT_EQ(ids_of(*plan), c.ids) << c.level;
    for (const auto& e : *plan) EXPECT_TRUE(e.options.empty());
  }
}

TEST(LevelPlan, NoSuchLevel) {
  // "x" and "float" do match an id, but -1 and 3.0 are not accepted as level numbers. "-1" fails
  // as well, though a level holds that value.
  for (std::string level : {"4", "x", "float", "-1", "Basic", ""})
    EXPECT_EQ(level_plan(PRESETS, level).error(), "нет уровня " + level);
  // Presets that are null, an array, or without a proper list of levels act like presets with no
  // levels.
  for (const Json& presets : {Json(nullptr), Json::array(), Json{{"levels", Json::object()}}, Json{{"items", Json::array()}}})
    EXPECT_EQ(level_plan(presets, "1").error(), "нет уровня 1") << presets.dump();
  // A level that is found but has no items gives an empty plan, not an error.
  auto empty = level_plan(Json{{"levels", Json::array({{{"id", "a"}, {"level", 1}}})}}, "a");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(LevelPlan, AMemberOfAnotherTypeCountsAsAbsentNotTheWholeLevel) {
  const Json presets = Json::parse(R"({
    "levels": [{"id": 2, "level": 1}, {"id": "b", "level": "2"}, {"id": "c", "level": 2}],
    "items": [{"id": "a", "level": 1}, {"id": "z", "level": 2}]
  })");
  struct Case {
    std::string level;
    std::optional<std::vector<std::string>> ids;  // none: "нет уровня"
  };
  // For "2", the level of "b" is the text "2" and does not count as a number, so "c" is found and
  // takes a at 1 and z at 2.
  const Case cases[] = {
      {"1", std::vector<std::string>{"a"}},       // by number, though its id is no string
      {"b", std::nullopt},                        // by id, but its level is no number: the search ends
      {"2", std::vector<std::string>{"a", "z"}},  // the number of "c"; the id 2 is no text to match
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    auto plan = level_plan(presets, c.level);
    // Handled first, because a missing plan must not reach the dereference below.
    if (!c.ids) {
      EXPECT_EQ(plan.error(), "нет уровня " + c.level);
      continue;
    }
    ASSERT_TRUE(plan) << plan.error();
    EXPECT_EQ(ids_of(*plan), *c.ids);
  }
}

class ProfileTest : public testing::MachineTest {
 protected:
  // Each call overwrites the same file, so a path returned earlier then leads to the newer text.
  std::string profile(const std::string& text) {
    auto path = temp_.path() / "profile.json";
    write_text(path, text);
    return path.string();
  }
};

TEST_F(ProfileTest, EntriesReplaceEarlierOnesAndGoToTheEnd) {
  Plan plan = {{"t1", {}}, {"t2", {}}, {"t3", {}}};
  // Two byte order marks in a row are both skipped. t2 leaves its place and goes to the end, p1 is
  // added and then replaced by its later entry, and the entries without a string id are passed
  // over: t1, t3, t2, p1.
  std::string path = profile(
      "\xEF\xBB\xBF\xEF\xBB\xBF{\"name\": \"мой\", \"tweaks\": ["
      "{\"id\": \"t2\", \"opts\": {\"mode\": \"fast\", \"n\": 1}},"
      "{\"id\": \"p1\", \"opts\": [\"x\"]},"
      "{\"opts\": {}}, \"t9\", {\"id\": 7},"
      "{\"id\": \"p1\", \"opts\": {\"k\": \"v\"}}]}");
  ASSERT_TRUE(add_profile_entries(plan, path));
  EXPECT_EQ(ids_of(plan), (std::vector<std::string>{"t1", "t3", "t2", "p1"}));
  // The number n is dropped, as only string options are kept.
  EXPECT_EQ(plan[2].options, (RunOptions{{"mode", "fast"}}));
  EXPECT_EQ(plan[3].options, (RunOptions{{"k", "v"}}));
}

TEST_F(ProfileTest, ProfileErrors) {
  // One plan serves every failing call, so the check at the end shows that none of them added an
  // entry.
  Plan plan;
  std::string missing = (temp_.path() / "missing.json").string();
  auto result = add_profile_entries(plan, missing);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("не прочитался " + missing + ": ")) << result.error();
  // Some reason must follow the prefix; its wording is left open.
  EXPECT_GT(result.error().size(), ("не прочитался " + missing + ": ").size());

  std::string bad_utf8 = profile("{\"tweaks\": [\"\xff\"]}");
  EXPECT_EQ(add_profile_entries(plan, bad_utf8).error(),
            "не прочитался " + bad_utf8 + ": stream did not contain valid UTF-8");

  result = add_profile_entries(plan, profile("{\n  \"tweaks\": [,]\n}"));
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("профиль не JSON: ")) << result.error();
  EXPECT_NE(result.error().find("line 2, column"), std::string::npos) << result.error();

  // The member name is case-sensitive, and a bare string "tweaks" is no substitute for an object
  // with that list.
  for (std::string text : {"[]", "{}", "{\"tweaks\": {}}", "{\"Tweaks\": []}", "\"tweaks\""})
    EXPECT_EQ(add_profile_entries(plan, profile(text)).error(), "в профиле нет списка tweaks") << text;
  EXPECT_TRUE(plan.empty());
}

TEST(RemovePlannedId, RemovesEveryEntryOfTheId) {
  // The two entries for a differ in options, and both must go: only the id is compared.
  Plan plan = {{"a", {}}, {"b", {}}, {"a", {{"k", "v"}}}};
  remove_planned_id(plan, "a");
  EXPECT_EQ(ids_of(plan), std::vector<std::string>{"b"});
}

}  // namespace
}  // namespace quorvant::cli
