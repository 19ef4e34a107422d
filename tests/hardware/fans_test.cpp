/*
 * Tests of the fan view, of saving a fan config and of stopping fan control, run against a
 * companion that plays a scenario. Each test begins with the same sensor tree and short cycles.
 * Results are read from the returned JSON, from the texts of the requests the companion received,
 * and from the stored config file. Where the background worker has to act first, the test waits
 * for its targets to appear.
 */
#include "hardware/fans.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <thread>

#include "core/json.h"
#include "hardware/fan_config.h"
#include "hardware/fan_control.h"
#include "hardware/hwmon.h"
#include "hardware/timing.h"
#include "hw_fixture.h"
#include "platform/fs.h"
#include "shell/command.h"
#include "shell/data_dir.h"
#include "support/eventually.h"

namespace quorvant::hardware {
namespace {

using namespace std::chrono_literals;
using quorvant::testing::eventually;

// The entries differ so that each meets another case of the view: temperatures of 1.0, 1.5 and no
// value, a fan without a value, controls with and without a minimum, one without a `control`
// record, a nested hub, and the types "Gpu" and "gpu", which differ in case alone. The indexes
// used in the tests follow the order here.
Json fan_tree() {
  return Json::parse(R"([
    {"id": "/lpc/chip0", "name": "Nuvoton", "type": "SuperIO", "sensors": [
      {"id": "/lpc/chip0/temperature/0", "name": "System", "type": "Temperature", "value": 1.0},
      {"id": "/lpc/chip0/temperature/1", "name": "VRM", "type": "Temperature", "value": 1.5},
      {"id": "/lpc/chip0/temperature/2", "name": "Off", "type": "Temperature"},
      {"id": "/lpc/chip0/fan/1", "name": "Fan #1", "type": "Fan", "value": 900},
      {"id": "/lpc/chip0/fan/2", "name": "Fan #2", "type": "Fan"},
      {"id": "/lpc/chip0/control/1", "name": "Fan Control #1", "type": "Control", "value": 40,
       "control": {"mode": "Default", "min": 20}},
      {"id": "/lpc/chip0/control/3", "name": "Fan Control #3", "type": "Control", "value": 35,
       "control": {"mode": "Software"}},
      {"id": "/lpc/chip0/control/4", "name": "Broken", "type": "Control", "value": 35}],
     "sub": [{"id": "/lpc/chip0/sub", "name": "Hub", "type": "Hub", "sensors": [
      {"id": "/lpc/chip0/sub/temperature/0", "name": "Hub", "type": "Temperature", "value": 33}], "sub": []}]},
    {"id": "/gpu/0", "name": "GPU", "type": "Gpu", "sensors": [
      {"id": "/gpu/0/control/0", "name": "GPU Fan", "type": "Control", "value": 30, "control": {"mode": "Default"}}], "sub": []},
    {"id": "/x/0", "name": "Lower", "type": "gpu", "sensors": [
      {"id": "/x/0/control/0", "name": "Odd", "type": "Control", "value": 30, "control": {"mode": "Default"}}], "sub": []}
  ])");
}

class FansTest : public fixture::HardwareTest {
 protected:
  void SetUp() override {
    HardwareTest::SetUp();
    short_cycle();
    write_scenario({{"pawnio", true}, {"hardware", fan_tree()}});
  }
  void TearDown() override {
    // A test may leave the worker running; it is stopped first so that no cycle runs while the
    // base fixture is being taken down.
    stop_fan_control_and_wait();
    HardwareTest::TearDown();
  }
  std::string file() const { return shell::data_file_path("fans.json"); }
};

TEST_F(FansTest, InfoBuildsTheView) {
  Json info = fans_info_body();
  std::vector<std::string> keys;
  for (auto& [k, v] : info.items()) keys.push_back(k);
  // The list is not alphabetical, so this also holds the view to its order of keys.
  EXPECT_EQ(keys, (std::vector<std::string>{"available", "error", "pawnio", "elevated", "dry", "temps", "fans", "controls", "config"}));
  EXPECT_EQ(info["available"], true);
  EXPECT_TRUE(info["error"].is_null());
  EXPECT_EQ(info["pawnio"], true);
  EXPECT_EQ(info["dry"], false);
  // The reading of 1.0 and the one without a value are dropped, while 1.5 stays. The nested sensor
  // carries the hub's own name and type, not the chip's, and the whole number 33 comes out as
  // 33.0.
  EXPECT_EQ(core::to_compact(info["temps"]),
            R"([{"id":"/lpc/chip0/temperature/1","name":"VRM","hw":"Nuvoton","hwType":"SuperIO","value":1.5},)"
            R"({"id":"/lpc/chip0/sub/temperature/0","name":"Hub","hw":"Hub","hwType":"Hub","value":33.0}])");
  ASSERT_EQ(info["fans"].size(), 2u);
  // Unlike a temperature, a fan without a value stays in the list, as null.
  EXPECT_TRUE(info["fans"][1]["value"].is_null());
  Json controls = info["controls"];
  ASSERT_EQ(controls.size(), 4u);  // the control without a record is left out
  // The speed of 900 comes from "/lpc/chip0/fan/1", whose id matches the control's but for the
  // word "fan".
  EXPECT_EQ(core::to_compact(controls[0]),
            R"({"id":"/lpc/chip0/control/1","name":"Fan Control #1","hw":"Nuvoton","value":40.0,"rpm":900.0,)"
            R"("mode":"Default","min":20.0,"gpu":false,"target":null})");
  EXPECT_TRUE(controls[1]["rpm"].is_null());  // no "/fan/3"
  // Its record has no `min`, which reads as 0.
  EXPECT_EQ(controls[1]["min"], 0.0);
  EXPECT_EQ(controls[2]["gpu"], true);
  // The type "gpu" in lower case does not count as a graphics card; the comparison minds case.
  EXPECT_EQ(controls[3]["gpu"], false);
  EXPECT_EQ(core::to_compact(info["config"]), R"({"profiles":[],"active":null,"enabled":false})");
}

TEST_F(FansTest, InfoCarriesTheTargetsOfFanControl) {
  FanConfig c;
  c.profiles.push_back({"P", {{"/lpc/chip0/control/1", {"fixed", 55, "", {}}}}});
  c.active = "P";
  c.enabled = true;
  ASSERT_TRUE(save_fan_config(c));
  // The targets come from the worker's own cycle, some time after the save has returned, so they
  // are waited for.
  EXPECT_TRUE(eventually([] { return fan_targets().has_value(); }, "the worker's fan targets"));
  Json info = fans_info_body();
  EXPECT_EQ(info["controls"][0]["target"], 55.0);
  // Control 3 has no rule in the active profile, hence no target.
  EXPECT_TRUE(info["controls"][1]["target"].is_null());
  EXPECT_EQ(info["config"]["active"], "P");
}

// With no companion to start, the view still comes back whole: the lists are empty, `pawnio` is
// false although the scenario says true, and the config is still an object. The error is compared
// by its opening words, leaving the system's part of the message free.
TEST_F(FansTest, InfoWithoutACompanion) {
  set_companion_locator([] { return std::expected<std::string, std::string>("/nonexistent/quorvant-hw.exe"); });
  hw_set_dry(true);
  Json info = fans_info_body();
  EXPECT_EQ(info["available"], false);
  EXPECT_TRUE(info["error"].get<std::string>().starts_with("Помощник датчиков не запустился: "));
  EXPECT_EQ(info["pawnio"], false);
  EXPECT_EQ(info["dry"], true);
  EXPECT_EQ(info["temps"], Json::array());
  EXPECT_EQ(info["controls"], Json::array());
  EXPECT_TRUE(info["config"].is_object());
}

TEST_F(FansTest, StopWithoutAFileWritesFanControlOff) {
  ASSERT_TRUE(fans_stop_body());
  // Compared as text, so the two-space indent, the order of keys and the missing final newline all
  // count.
  EXPECT_EQ(platform::read_file(file()).value(), "{\n  \"profiles\": [],\n  \"active\": null,\n  \"enabled\": false\n}");
  // The control left in software mode was handed back.
  auto texts = request_texts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), "default /lpc/chip0/control/3"), texts.end());
}

TEST_F(FansTest, StopAlwaysStopsEvenWithAnInvalidStoredProfile) {
  write_text(file(), R"({"profiles":[{"name":"   ","fans":{"/lpc/chip0/control/1":{"mode":"fixed","pct":50}}}],"active":"   ","enabled":true})");
  // The file was written directly, not through a save, so the worker is restarted to take it up.
  restart_fan_control();
  ASSERT_TRUE(eventually([] { return fan_targets().has_value(); }, "the worker's fan targets"));
  ASSERT_TRUE(fans_stop_body());
  // Checked without waiting: the targets must be gone by the time the stop returns.
  EXPECT_FALSE(fan_targets());
  FanConfig stored = load_fan_config();
  EXPECT_FALSE(stored.enabled);
  ASSERT_EQ(stored.profiles.size(), 1u);  // the profiles stay as they were
  EXPECT_EQ(stored.profiles[0].name, "   ");
  auto texts = request_texts();
  auto last_set = std::find(texts.rbegin(), texts.rend(), "set /lpc/chip0/control/1 50.0");
  ASSERT_NE(last_set, texts.rend());
  // Searching backwards from the end to the last "set" covers just the requests sent after it.
  // With "set, default" the hand-back is found; with "default, set" the range is empty, the search
  // returns last_set and the test fails.
  EXPECT_NE(std::find(texts.rbegin(), last_set, "default /lpc/chip0/control/1"), last_set);
}

TEST_F(FansTest, StopKeepsStoredRulesThatNoLongerPassAsTheyWere) {
  const char* stored =
      R"({"profiles":[{"name":"P","fans":{"/lpc/chip0/control/1":{"mode":"fixed","pct":150,"sensor":"","points":[]}}}],)"
      R"("active":"P","enabled":true})";
  write_text(file(), stored);
  ASSERT_TRUE(fans_stop_body());
  Json expected = Json::parse(stored);
  // The percentage of 150 has to survive the stop; `enabled` is the one field allowed to change.
  // Both sides are parsed, so layout does not matter.
  expected["enabled"] = false;
  EXPECT_EQ(Json::parse(platform::read_file(file()).value()), expected);
  // A file that parses is not set aside, even when its rules would be refused.
  EXPECT_FALSE(platform::path_exists(fan_config_backup_path()));
}

TEST_F(FansTest, StopKeepsAnUnreadableFileAside) {
  write_text(file(), "{ not json");
  ASSERT_TRUE(fans_stop_body());
  // The old text is kept byte for byte, though it could not be parsed.
  EXPECT_EQ(platform::read_file(fan_config_backup_path()).value(), "{ not json");
  EXPECT_FALSE(load_fan_config().enabled);
}

TEST_F(FansTest, Commands) {
  // Fails while the arguments are being read, before any rule about profiles is applied. The next
  // config has `enabled` and gets as far as the name check; it also shows that `active` may be
  // left out.
  auto bad = shell::invoke_command("fans_save", {{"config", {{"profiles", Json::array()}}}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "invalid args `config` for command `fans_save`: missing field `enabled`");
  auto refused = shell::invoke_command(
      "fans_save", {{"config", Json::parse(R"({"profiles":[{"name":"","fans":{}}],"enabled":false})")}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "У профиля должно быть имя (до 60 символов)");
  // "/c" is not in the sensor tree, yet the save accepts it: a rule need not match a present
  // control.
  auto saved = shell::invoke_command(
      "fans_save", {{"config", Json::parse(R"({"profiles":[{"name":"P","fans":{"/c":{"mode":"auto"}}}],"enabled":false})")}});
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(load_fan_config().profiles[0].fans["/c"].mode, "auto");
  auto info = shell::invoke_command("fans_info", Json::object());
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ((*info)["config"]["profiles"][0]["name"], "P");
  // Success is a JSON null; an error result would compare unequal.
  EXPECT_EQ(shell::invoke_command("fans_stop", Json::object()), Json(nullptr));
}

}  // namespace
}  // namespace quorvant::hardware
