/*
 * Checks the fan settings on their way to disk and back. save_fan_config writes only what
 * check_fan_config accepts; load_fan_config turns a file it cannot parse into an empty
 * configuration and leaves the file alone, while read_fan_config reports such a mistake as an
 * error that names its place. The tests share one file path, so a table case removes the file
 * before the next one runs.
 */
#include "hardware/fan_config.h"

#include <gtest/gtest.h>

#include "core/json.h"
#include "hw_fixture.h"
#include "platform/fs.h"
#include "shell/data_dir.h"

namespace quorvant::hardware {
namespace {

// The defaults stand for what a mode does not use: pct matters to "fixed", sensor and points to
// "curve".
FanRule rule(std::string mode, double pct = 0, std::string sensor = "", std::vector<CurvePoint> points = {}) {
  return {std::move(mode), pct, std::move(sensor), std::move(points)};
}

FanConfig one_profile(std::string name, std::map<std::string, FanRule> fans) {
  FanConfig c;
  c.profiles.push_back({std::move(name), std::move(fans)});
  return c;
}

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

class FanConfigTest : public fixture::HardwareTest {
 protected:
  std::string file() const { return shell::data_file_path("fans.json"); }
};

TEST_F(FanConfigTest, FileFormatMatchesTheFixture) {
  FanConfig c;
  c.profiles.push_back({"Тихий",
                        {{"/lpc/chip0/control/1", rule("curve", 0, "/amdcpu/0/temperature/0", {{40, 30}, {80.5, 100}})},
                         {"/lpc/chip0/control/2", rule("fixed", 50)}}});
  c.profiles.push_back({"Пустой", {}});
  ASSERT_TRUE(save_fan_config(c));
  // The fixture pins the file byte for byte, so a change of layout or number format shows here;
  // 80.5 covers a fraction among whole numbers.
  std::string expected = platform::read_file(QUORVANT_TEST_FIXTURES "/hardware/fans.json").value();
  EXPECT_EQ(platform::read_file(file()).value(), expected);
  EXPECT_EQ(load_fan_config(), c);
}

TEST_F(FanConfigTest, ValidationMessages) {
  const std::string name_message = "У профиля должно быть имя (до 60 символов)";
  struct Case {
    const char* what;
    FanConfig config;
    std::optional<std::string> error;
  };
  // Both profiles are wrong, the second also in its fan id; the message must name the first.
  FanConfig two_bad = one_profile("Первый", {{"/a", rule("manual")}});
  two_bad.profiles.push_back({"Второй", {{"b", rule("auto")}}});
  // The limits are inclusive: 100 % and 120 °C pass, 100.5 % and 121 °C do not. A curve needs a
  // sensor and at least two points. A name's length is counted in characters: Я takes two bytes in
  // UTF-8, so 60 of them are 120 bytes and still pass. A no-break space counts as blank.
  const Case cases[] = {
      {"60 Cyrillic letters", one_profile(repeat("Я", 60), {}), std::nullopt},
      {"61 characters", one_profile(repeat("Я", 61), {}), name_message},
      {"empty name", one_profile("", {}), name_message},
      {"blank name", one_profile("  \u00a0 ", {}), name_message},
      {"id without slash", one_profile("P", {{"abc", rule("auto")}}), "неверный вентилятор abc"},
      {"empty id", one_profile("P", {{"", rule("auto")}}), "неверный вентилятор "},
      {"fixed 100", one_profile("P", {{"/c", rule("fixed", 100)}}), std::nullopt},
      {"fixed 100.5", one_profile("P", {{"/c", rule("fixed", 100.5)}}), "«P»: неверная настройка вентилятора"},
      {"fixed -1", one_profile("P", {{"/c", rule("fixed", -1)}}), "«P»: неверная настройка вентилятора"},
      {"curve one point", one_profile("P", {{"/c", rule("curve", 0, "/t", {{40, 30}})}}), "«P»: неверная настройка вентилятора"},
      {"curve 121 °C", one_profile("P", {{"/c", rule("curve", 0, "/t", {{40, 30}, {121, 50}})}}), "«P»: неверная настройка вентилятора"},
      {"curve duty 101", one_profile("P", {{"/c", rule("curve", 0, "/t", {{40, 30}, {60, 101}})}}), "«P»: неверная настройка вентилятора"},
      {"curve without sensor", one_profile("P", {{"/c", rule("curve", 0, "", {{40, 30}, {60, 50}})}}), "«P»: неверная настройка вентилятора"},
      {"curve at 120 °C, duty 0", one_profile("P", {{"/c", rule("curve", 0, "/t", {{0, 0}, {120, 0}})}}), std::nullopt},
      {"manual mode", one_profile("P", {{"/c", rule("manual")}}), "«P»: неверная настройка вентилятора"},
      {"no rules", one_profile("P", {}), std::nullopt},
      {"the first of two faults", two_bad, "«Первый»: неверная настройка вентилятора"},
  };
  for (const auto& c : cases) {
    auto checked = check_fan_config(c.config);
    EXPECT_EQ(checked ? std::nullopt : std::optional(checked.error()), c.error) << c.what;
    auto saved = save_fan_config(c.config);
    EXPECT_EQ(saved.has_value(), !c.error) << c.what;
    if (c.error) {
      // A refused save must not create the file; the removal after each case keeps an earlier
      // success from showing here.
      EXPECT_FALSE(platform::path_exists(file())) << c.what;
    }
    (void)platform::remove_file(file());
  }
}

TEST_F(FanConfigTest, UnreadableFilesReadAsEmpty) {
  // In order: text after the JSON, no "enabled", the same fan twice, a rule with no mode, and a
  // point of three numbers. One such fault discards the whole file, not just the rule it is in.
  const char* texts[] = {
      R"({"profiles":[],"enabled":true} x)",
      R"({"profiles":[]})",
      R"({"profiles":[{"name":"a","fans":{"/c":{"mode":"auto"},"/c":{"mode":"fixed","pct":5}}}],"enabled":true})",
      R"({"profiles":[{"name":"a","fans":{"/c":{}}}],"enabled":true})",
      R"({"profiles":[{"name":"a","fans":{"/c":{"mode":"curve","points":[[1,2,3]]}}}],"enabled":true})",
  };
  for (const char* text : texts) {
    write_text(file(), text);
    EXPECT_EQ(load_fan_config(), FanConfig{}) << text;
    EXPECT_TRUE(fan_config_file_invalid()) << text;
    // Reading must not rewrite or clear a file it could not use.
    EXPECT_EQ(platform::read_file(file()).value(), text);
  }
}

TEST_F(FanConfigTest, DefaultsAndRulesThatCannotRun) {
  // A missing pct reads as 0, missing points as none, and the unknown key x is passed over; none
  // of these makes the file invalid.
  write_text(file(), R"({"profiles":[{"name":"a","x":1,"fans":{
      "/only-mode":{"mode":"auto"},
      "/no-points":{"mode":"curve","sensor":"/t"},
      "/too-fast":{"mode":"fixed","pct":150}}}],"active":"a","enabled":true})");
  FanConfig c = load_fan_config();
  ASSERT_EQ(c.profiles.size(), 1u);
  EXPECT_EQ(c.profiles[0].fans["/only-mode"], rule("auto"));
  // Rules a save would refuse are read as automatic, so they cannot drive a fan.
  EXPECT_EQ(c.profiles[0].fans["/no-points"], rule("auto", 0, "/t"));
  // Only the mode changes; the 150 is kept as it was read.
  EXPECT_EQ(c.profiles[0].fans["/too-fast"], rule("auto", 150));
  EXPECT_EQ(c.active, "a");
  EXPECT_TRUE(c.enabled);
}

TEST_F(FanConfigTest, ArgumentReading) {
  auto ok = read_fan_config(Json::parse(R"({"profiles":[{"name":"a","fans":{"/c":{"mode":"auto"}}}],"enabled":false})"));
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_FALSE(ok->active);
  EXPECT_EQ(read_fan_config(Json::parse(R"({"profiles":[]})")).error(), "missing field `enabled`");
  // A file with this same point loads as empty; here the caller gets the path to the fault, with
  // indexes counted from 0.
  EXPECT_EQ(read_fan_config(Json::parse(R"({"profiles":[{"name":"a","fans":{"/c":{"mode":"curve","points":[[1,2,3]]}}}],"enabled":true})"))
                .error(),
            "profiles[0].fans./c.points[0]: invalid length 3, expected a tuple of size 2");
  // A wrong type is refused even in active, a field that may be left out.
  EXPECT_EQ(read_fan_config(Json::parse(R"({"profiles":[],"enabled":true,"active":5})")).error(),
            "active: invalid type: integer `5`, expected a string");
}

}  // namespace
}  // namespace quorvant::hardware
