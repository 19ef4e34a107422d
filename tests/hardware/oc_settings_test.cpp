/*
 * Exercises the JSON form of the tuning settings in both directions and the file that keeps named
 * profiles. The plain tests hand parsed text to read_oc_settings and compare the result or the
 * error, or build settings and compare their written text. The fixture tests save and load
 * oc_profiles.json in the data directory, the last of them through the shell command. Nothing here
 * touches a card.
 */
#include "hardware/oc_settings.h"

#include <gtest/gtest.h>

#include "core/json.h"
#include "hw_fixture.h"
#include "platform/fs.h"
#include "shell/command.h"
#include "shell/data_dir.h"

namespace quorvant::hardware {
namespace {

// For text that must be accepted: value() on a refused text throws, which fails the calling test.
// Refusals are checked on read_oc_settings itself.
OcSettings read(const char* text) { return read_oc_settings(Json::parse(text)).value(); }

TEST(OcSettingsTest, ReadsWithDefaults) {
  // The unknown key "extra" is ignored, and the absent tempLimit and fan become "no limit" and the
  // automatic fan.
  OcSettings s = read(R"({"coreOffset":-500,"memOffset":300,"powerPct":110,"extra":1})");
  EXPECT_EQ(s.core_offset, -500);
  EXPECT_EQ(s.mem_offset, 300);
  EXPECT_EQ(s.power_pct, 110u);
  EXPECT_FALSE(s.temp_limit);
  EXPECT_EQ(s.fan, FanMode(FanAuto{}));
  // A null tempLimit counts the same as an absent one, and this text spells out what OC_DEFAULTS
  // holds: both offsets 0 and power at 100 percent.
  EXPECT_EQ(read(R"({"coreOffset":0,"memOffset":0,"powerPct":100,"tempLimit":null})"), OC_DEFAULTS);
  // An automatic fan keeps nothing of the other keys.
  EXPECT_EQ(read(R"({"coreOffset":0,"memOffset":0,"powerPct":100,"fan":{"mode":"auto","pct":50}})").fan, FanMode(FanAuto{}));
  EXPECT_EQ(read(R"({"coreOffset":0,"memOffset":0,"powerPct":100,"fan":{"mode":"fixed","pct":55}})").fan, FanMode(FanFixed{55}));
  // Points may mix whole and fractional numbers: 40 and 80.5 are both accepted as the first value
  // of a pair.
  EXPECT_EQ(read(R"({"coreOffset":0,"memOffset":0,"powerPct":100,"fan":{"mode":"curve","points":[[40,30],[80.5,100]]}})").fan,
            FanMode(FanCurve{{{40, 30}, {80.5, 100}}}));
  // Reading accepts a curve without points and keeps it as a curve. Turning it into an automatic
  // fan is left to the apply step.
  EXPECT_EQ(read(R"({"coreOffset":0,"memOffset":0,"powerPct":100,"fan":{"mode":"curve","points":[]}})").fan, FanMode(FanCurve{}));
}

TEST(OcSettingsTest, RefusesWhatBreaksTheRules) {
  struct Case {
    const char* text;
    // A part of the error text rather than the whole of it, since it is looked up with find().
    const char* message;
  };
  // Integer fields take neither fractions nor wrapped values: 100.0 is refused although it is
  // whole, 4294967296 is one above the largest u32 and 2147483648 one above the largest i32. Mode
  // names are case sensitive, and a point must hold exactly two numbers. Errors inside a value
  // start with its path, down to the index in "fan.points[0]".
  const Case cases[] = {
      {R"({"memOffset":0,"powerPct":100})", "missing field `coreOffset`"},
      {R"({"coreOffset":0,"memOffset":0,"powerPct":100.0})", "powerPct: invalid type: floating point `100.0`, expected u32"},
      {R"({"coreOffset":0,"memOffset":0,"powerPct":-1})", "powerPct: invalid value: integer `-1`, expected u32"},
      {R"({"coreOffset":0,"memOffset":0,"powerPct":4294967296})", "powerPct: invalid value"},
      {R"({"coreOffset":2147483648,"memOffset":0,"powerPct":100})", "coreOffset: invalid value: integer `2147483648`, expected i32"},
      {R"({"coreOffset":0,"memOffset":0,"powerPct":100,"tempLimit":-3})", "tempLimit: invalid value"},
      {R"({"coreOffset":0,"memOffset":0,"powerPct":100,"fan":{"mode":"Auto"}})", "fan.mode: unknown variant `Auto`"},
      {R"({"coreOffset":0,"memOffset":0,"powerPct":100,"fan":{"pct":5}})", "fan: missing field `mode`"},
      {R"({"coreOffset":0,"memOffset":0,"powerPct":100,"fan":{"mode":"fixed","pct":-5}})", "fan.pct: invalid value"},
      {R"({"coreOffset":0,"memOffset":0,"powerPct":100,"fan":{"mode":"fixed"}})", "fan: missing field `pct`"},
      {R"({"coreOffset":0,"memOffset":0,"powerPct":100,"fan":{"mode":"curve"}})", "fan: missing field `points`"},
      {R"({"coreOffset":0,"memOffset":0,"powerPct":100,"fan":{"mode":"curve","points":[[40]]}})", "fan.points[0]: invalid length 1"},
      {R"({"coreOffset":0,"memOffset":0,"powerPct":100,"fan":{"mode":"curve","points":[[40,30,1]]}})", "fan.points[0]: invalid length 3"},
      {R"({"coreOffset":0,"memOffset":0,"powerPct":100,"fan":{"mode":"curve","points":[[40,"30"]]}})", "fan.points[0]: invalid type"},
      {R"({"coreOffset":0,"memOffset":0,"powerPct":100,"fan":5})", "fan: invalid type: integer `5`, expected internally tagged enum FanMode"},
      {R"([1,2])", "expected struct OcSettings"},
  };
  for (const auto& c : cases) {
    auto s = read_oc_settings(Json::parse(c.text));
    // Has to be an ASSERT, because error() may be called only when there is no value.
    ASSERT_FALSE(s) << c.text;
    EXPECT_NE(s.error().find(c.message), std::string::npos) << c.text << " -> " << s.error();
  }
}

TEST(OcSettingsTest, WritesEveryKeyCompactly) {
  OcSettings s;
  s.core_offset = -20;
  s.fan = FanCurve{{{40, 30}, {80.5, 100}}};
  // Key order is part of the expected text. An unset limit is written as null rather than left
  // out, and curve numbers keep a decimal part (40 becomes 40.0), while the fixed duty below stays
  // an integer.
  EXPECT_EQ(core::to_compact(oc_settings_json(s)),
            R"({"coreOffset":-20,"memOffset":0,"powerPct":100,"tempLimit":null,"fan":{"mode":"curve","points":[[40.0,30.0],[80.5,100.0]]}})");
  s.temp_limit = 83;
  s.fan = FanFixed{40};
  EXPECT_EQ(core::to_compact(oc_settings_json(s)),
            R"({"coreOffset":-20,"memOffset":0,"powerPct":100,"tempLimit":83,"fan":{"mode":"fixed","pct":40}})");
  EXPECT_EQ(core::to_compact(profile_json({"тихий", OC_DEFAULTS})),
            R"({"name":"тихий","settings":{"coreOffset":0,"memOffset":0,"powerPct":100,"tempLimit":null,"fan":{"mode":"auto"}}})");
}

class OcProfilesTest : public fixture::HardwareTest {
 protected:
  std::string file() const { return shell::data_file_path("oc_profiles.json"); }
};

TEST_F(OcProfilesTest, SavesPrettyAndLoadsInOrder) {
  OcSettings curve;
  curve.fan = FanCurve{{{40, 30}}};
  // Both profiles share the name "a" on purpose: names need not be unique, so neither entry may
  // replace the other and the order must survive.
  std::vector<Profile> list = {{"a", curve}, {"a", OC_DEFAULTS}};
  ASSERT_TRUE(save_oc_profiles(list));
  // The whole file is compared, so the two-space indent, the one-number-per-line points and the
  // missing final newline all count.
  EXPECT_EQ(platform::read_file(file()).value(), R"([
  {
    "name": "a",
    "settings": {
      "coreOffset": 0,
      "memOffset": 0,
      "powerPct": 100,
      "tempLimit": null,
      "fan": {
        "mode": "curve",
        "points": [
          [
            40.0,
            30.0
          ]
        ]
      }
    }
  },
  {
    "name": "a",
    "settings": {
      "coreOffset": 0,
      "memOffset": 0,
      "powerPct": 100,
      "tempLimit": null,
      "fan": {
        "mode": "auto"
      }
    }
  }
])");
  auto loaded = load_oc_profiles();
  ASSERT_EQ(loaded.size(), 2u);
  EXPECT_EQ(loaded[0].settings, curve);
  EXPECT_EQ(loaded[1].name, "a");

  // Saving an empty list writes an empty array; it does not remove the file.
  ASSERT_TRUE(save_oc_profiles({}));
  EXPECT_EQ(platform::read_file(file()).value(), "[]");
  EXPECT_TRUE(load_oc_profiles().empty());
}

TEST_F(OcProfilesTest, BrokenFileLoadsAsNothing) {
  // In order: a trailing comma, two JSON values in one file, a list whose second entry lacks its
  // settings, and an object in place of the list. The third shows that one bad entry discards the
  // good one before it too.
  const char* broken[] = {
      R"([{"name":"a","settings":{"coreOffset":0,"memOffset":0,"powerPct":100}},])",
      R"([] [])",
      R"([{"name":"a","settings":{"coreOffset":0,"memOffset":0,"powerPct":100}},{"name":"b"}])",
      R"({"name":"a"})",
  };
  for (const char* text : broken) {
    write_text(file(), text);
    EXPECT_TRUE(load_oc_profiles().empty()) << text;
    EXPECT_EQ(platform::read_file(file()).value(), text);  // left untouched
  }
  // A UTF-8 byte order mark before the list and an unknown key in a profile are both tolerated.
  write_text(file(), "\xEF\xBB\xBF" R"([{"name":"a","settings":{"coreOffset":5,"memOffset":0,"powerPct":100},"x":1}])");
  ASSERT_EQ(load_oc_profiles().size(), 1u);
}

TEST_F(OcProfilesTest, SaveCommandReadsTheListFirst) {
  // The argument is read in full before anything is saved, so a bad entry is reported with its
  // index and no file appears.
  auto bad = shell::invoke_command("oc_profiles_save", {{"list", Json::parse(R"([{"name":"a"}])")}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "invalid args `list` for command `oc_profiles_save`: [0]: missing field `settings`");
  EXPECT_FALSE(platform::path_exists(file()));
  Json list = Json::parse(R"([{"name":"x","settings":{"coreOffset":50,"memOffset":0,"powerPct":100}}])");
  auto saved = shell::invoke_command("oc_profiles_save", {{"list", list}});
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(*saved, Json(nullptr));
  ASSERT_EQ(load_oc_profiles().size(), 1u);
  EXPECT_EQ(load_oc_profiles()[0].settings.core_offset, 50);
}

}  // namespace
}  // namespace quorvant::hardware
