/*
 * Applies overclock settings to a simulated card and checks which driver setters were called, in
 * what order and with what arguments, and what text comes back when some fail. An apply goes
 * through core offset, memory offset, power limit, temperature target and fans, and the tests read
 * the result from the call log or from the scenario that the setters update. The factory
 * temperature target is kept in a file in the data folder, because a later apply without a
 * temperature limit has to restore it. The log grows across applies, so a test that looks at a
 * later apply removes it first.
 */
#include "hardware/oc_apply.h"

#include <gtest/gtest.h>

#include "core/json.h"
#include "hardware/gpu_fan_curve.h"
#include "hardware/timing.h"
#include "hw_fixture.h"
#include "platform/fs.h"
#include "shell/data_dir.h"

namespace quorvant::hardware {
namespace {

Json offset_card() {
  return Json::parse(R"({
    "name": "RTX", "temp": 60, "powerMw": 150000, "powerLimitMw": 200000, "powerDefaultMw": 200000,
    "powerMinMw": 100000, "powerMaxMw": 300000,
    "coreOffset": 50, "coreOffsetRange": [-1000, 1000], "memOffset": -100, "memOffsetRange": [-2000, 3000],
    "thresholds": {"4": 65, "5": 83, "6": 90}, "fans": [45, 47], "fanRange": [30, 100]
  })");
}

// The current settings of offset_card(): what an apply needs to change nothing.
OcSettings unchanged() {
  // Power and fan keep their defaults. With the card's limit equal to its default of 200 W, the
  // power step has nothing to change either.
  OcSettings s;
  s.core_offset = 50;
  s.mem_offset = -100;
  s.temp_limit = 83;
  return s;
}

class OcApplyTest : public fixture::HardwareTest {
 protected:
  void SetUp() override {
    HardwareTest::SetUp();
    short_cycle();
  }
  void TearDown() override {
    // A fan curve keeps working after the apply that started it, so it is stopped and waited for
    // while the fixture is still in place.
    stop_gpu_fan_curve_and_wait();
    HardwareTest::TearDown();
  }
  // Replaces the whole scenario, so errors and missing functions from an earlier call are gone
  // unless they are passed again. A "devices" entry in extra is overwritten.
  void with(const Json& device, Json extra = Json::object()) {
    extra["devices"] = {device};
    write_nvml(extra);
  }
  // The setter calls made, as "name(args)".
  std::vector<std::string> setters() const {
    std::vector<std::string> out;
    for (const auto& c : nvml_calls())
      if (c["call"] != "nvmlInit_v2") out.push_back(c["call"].get<std::string>() + c["args"].dump());
    return out;
  }
  std::string factory_file() const { return shell::data_file_path("oc_factory.json"); }
};

// Codes 2, 3 and 4 have wording of their own, and 15 shows the plain number form. Code 999 gives
// the text that a setter absent from the driver also produces, as the offset fallback test shows.
TEST(NvmlStepErrorTest, MapsEveryResult) {
  EXPECT_TRUE(check_nvml_step("Шаг", 0));
  EXPECT_EQ(check_nvml_step("Шаг", 2).error(), "Шаг: значение вне допустимого (NVML_ERROR_INVALID_ARGUMENT)");
  EXPECT_EQ(check_nvml_step("Шаг", 3).error(), "Шаг: недоступно для этой карты (NVML_ERROR_NOT_SUPPORTED)");
  EXPECT_EQ(check_nvml_step("Шаг", 4).error(), "Шаг: нужны права администратора (NVML_ERROR_NO_PERMISSION)");
  EXPECT_EQ(check_nvml_step("Шаг", 999).error(), "Шаг: нет в этой версии драйвера");
  EXPECT_EQ(check_nvml_step("Шаг", 15).error(), "Шаг: ошибка NVML 15");
}

TEST_F(OcApplyTest, WithoutNvmlNothingHappens) {
  EXPECT_EQ(apply_gpu_settings(0, unchanged()).error(), "нет драйвера NVIDIA");
  EXPECT_FALSE(platform::path_exists(factory_file()));
  EXPECT_EQ(nvidia_card_state(0).vendor, "");
}

TEST_F(OcApplyTest, IndexBeyondTheCardsIsRefusedBeforeAnythingIsWritten) {
  with(offset_card());
  EXPECT_EQ(apply_gpu_settings(1, OC_DEFAULTS).error(), "нет видеокарты");
  EXPECT_FALSE(platform::path_exists(factory_file()));
  EXPECT_TRUE(setters().empty());
}

TEST_F(OcApplyTest, UnchangedSettingsWriteOnlyTheAutomaticFans) {
  with(offset_card());
  ASSERT_TRUE(apply_gpu_settings(0, unchanged()));
  // The offset, power and temperature steps compare with the card's present values and skip the
  // call when nothing differs. The automatic fan mode is sent regardless, once per fan.
  EXPECT_EQ(setters(), (std::vector<std::string>{"nvmlDeviceSetDefaultFanSpeed_v2[0]", "nvmlDeviceSetDefaultFanSpeed_v2[1]"}));
}

TEST_F(OcApplyTest, StepsInOrder) {
  with(offset_card());
  OcSettings s;
  s.core_offset = 100;
  s.mem_offset = 500;
  s.power_pct = 110;
  s.temp_limit = 88;
  s.fan = FanFixed{60};
  ASSERT_TRUE(apply_gpu_settings(0, s));
  // The two offset calls differ in their second argument, 0 for core and 2 for memory. Power is a
  // percentage of the default limit: 110 % of 200000 mW is 220000. The temperature goes to
  // threshold 5, and the fixed duty is sent to the two fans separately.
  EXPECT_EQ(setters(), (std::vector<std::string>{
                           "nvmlDeviceSetClockOffsets[16777240,0,0,100,0,0]",
                           "nvmlDeviceSetClockOffsets[16777240,2,0,500,0,0]",
                           "nvmlDeviceSetPowerManagementLimit[220000]",
                           "nvmlDeviceSetTemperatureThreshold[5,88]",
                           "nvmlDeviceSetFanSpeed_v2[0,60]",
                           "nvmlDeviceSetFanSpeed_v2[1,60]",
                       }));
  Json after = read_nvml()["devices"][0];
  EXPECT_EQ(after["coreOffset"], 100);
  EXPECT_EQ(after["fans"], Json::array({60, 60}));
}

TEST_F(OcApplyTest, PowerStepToleranceAndRounding) {
  struct Case {
    std::uint32_t default_mw, limit_mw, pct;
    std::optional<std::string> call;
  };
  // The wanted limit is the default times the percentage, compared with the limit now set. At
  // 200500 mW the gap to 200000 is 500 mW and no call is made; at 199400 it is 600 mW and the
  // limit is written.
  const Case cases[] = {
      {200000, 200400, 100, std::nullopt},
      {200000, 200500, 100, std::nullopt},  // within 0.5 W inclusive
      {200000, 199400, 100, "nvmlDeviceSetPowerManagementLimit[200000]"},
      {250000, 250000, 110, "nvmlDeviceSetPowerManagementLimit[275000]"},
      {333333, 333333, 120, "nvmlDeviceSetPowerManagementLimit[400000]"},  // 399.9996 W rounds to 400000 mW
  };
  for (const auto& c : cases) {
    Json d = offset_card();
    d["powerDefaultMw"] = c.default_mw;
    d["powerLimitMw"] = c.limit_mw;
    // The 333333 mW row asks for 400 W, above the 300 W maximum of offset_card().
    d["powerMaxMw"] = 500000;
    with(d);
    (void)platform::remove_file((machine() / "nvml.log").string());
    OcSettings s = unchanged();
    s.power_pct = c.pct;
    ASSERT_TRUE(apply_gpu_settings(0, s));
    auto calls = setters();
    // Offsets and temperature are unchanged here, so a power call, if made, is the first in the
    // log. Otherwise the first entry is a fan call.
    bool called = !calls.empty() && calls.front().starts_with("nvmlDeviceSetPowerManagementLimit");
    EXPECT_EQ(called, c.call.has_value()) << c.limit_mw;
    if (c.call) {
      EXPECT_EQ(calls.front(), *c.call);
    }
  }
}

TEST_F(OcApplyTest, OffsetFallbackOnlyForAMissingSetter) {
  with(offset_card(), {{"missing", {"nvmlDeviceSetClockOffsets"}}});
  OcSettings s = unchanged();
  s.core_offset = 120;
  ASSERT_TRUE(apply_gpu_settings(0, s));
  EXPECT_EQ(setters().front(), "nvmlDeviceSetGpcClkVfOffset[120]");

  // With both functions absent the step fails with the missing-function text, not with an NVML
  // error name.
  with(offset_card(), {{"missing", {"nvmlDeviceSetClockOffsets", "nvmlDeviceSetGpcClkVfOffset"}}});
  EXPECT_EQ(apply_gpu_settings(0, s).error(), "Смещение частоты ядра: нет в этой версии драйвера");

  with(offset_card(), {{"errors", {{"nvmlDeviceSetClockOffsets", 3}}}});
  (void)platform::remove_file((machine() / "nvml.log").string());
  EXPECT_EQ(apply_gpu_settings(0, s).error(), "Смещение частоты ядра: недоступно для этой карты (NVML_ERROR_NOT_SUPPORTED)");
  // The first part of this test logged this very call, so the log was removed before the apply
  // being checked.
  for (const auto& call : setters()) EXPECT_FALSE(call.starts_with("nvmlDeviceSetGpcClkVfOffset"));
}

TEST_F(OcApplyTest, FailedStepsBecomeLinesAndTheRestStillRuns) {
  with(offset_card(), {{"errors", {{"nvmlDeviceSetPowerManagementLimit", 4}, {"nvmlDeviceSetTemperatureThreshold", 4}}}});
  OcSettings s = unchanged();
  s.power_pct = 90;
  s.temp_limit = 70;
  s.mem_offset = 0;
  auto r = apply_gpu_settings(0, s);
  // Failed steps are joined by a line break in step order. There is no rollback: the memory offset
  // set before them stays at 0, as the next check reads from the card.
  EXPECT_EQ(r.error(),
            "Лимит мощности: нужны права администратора (NVML_ERROR_NO_PERMISSION)\n"
            "Температурный лимит: нужны права администратора (NVML_ERROR_NO_PERMISSION)");
  EXPECT_EQ(read_nvml()["devices"][0]["memOffset"], 0);  // the memory step succeeded

  with(offset_card(), {{"errors", {{"nvmlDeviceSetPowerManagementLimit", 15}}}});
  EXPECT_EQ(apply_gpu_settings(0, s).error(), "Лимит мощности: ошибка NVML 15");
}

TEST_F(OcApplyTest, SecondFanRefused) {
  Json d = offset_card();
  d["fanSetErrors"] = {{"1", 2}};
  with(d);
  OcSettings s = unchanged();
  s.fan = FanFixed{70};
  EXPECT_EQ(apply_gpu_settings(0, s).error(), "Обороты вентилятора: значение вне допустимого (NVML_ERROR_INVALID_ARGUMENT)");
  // The first fan keeps the new 70 although the second refused and stayed at 47.
  EXPECT_EQ(read_nvml()["devices"][0]["fans"], Json::array({70, 47}));
}

TEST_F(OcApplyTest, FactoryTargetIsRecordedOncePerCard) {
  with(offset_card());
  OcSettings s = unchanged();
  s.temp_limit = 75;
  ASSERT_TRUE(apply_gpu_settings(0, s));
  std::string first = platform::read_file(factory_file()).value();
  EXPECT_EQ(first, R"({
  "cards": [
    {
      "index": 0,
      "name": "RTX",
      "temp_target": 83
    }
  ]
})");
  ASSERT_TRUE(apply_gpu_settings(0, unchanged()));
  // The record must not be refreshed by later applies, or a target of 75 chosen by the user could
  // be taken for the factory one. Lookups need both index and name to match, so a different card
  // in the same slot gets no target.
  EXPECT_EQ(platform::read_file(factory_file()).value(), first);
  EXPECT_EQ(factory_temp_target(0, "RTX"), 83u);
  EXPECT_FALSE(factory_temp_target(0, "Other card"));
}

TEST_F(OcApplyTest, WithoutATemperatureLimitTheFactoryTargetReturns) {
  with(offset_card());
  OcSettings s = unchanged();
  s.temp_limit = 70;
  ASSERT_TRUE(apply_gpu_settings(0, s));  // records 83, sets 70
  Json d = offset_card();
  // The card now reports 80, so a threshold call with 83 can only have taken its value from the
  // file.
  d["thresholds"]["5"] = 80;
  with(d);
  (void)platform::remove_file((machine() / "nvml.log").string());
  s.temp_limit.reset();
  ASSERT_TRUE(apply_gpu_settings(0, s));
  EXPECT_EQ(setters().front(), "nvmlDeviceSetTemperatureThreshold[5,83]");
}

TEST_F(OcApplyTest, CardWithoutATargetRecordsNothing) {
  Json d = offset_card();
  d["thresholds"].erase("5");
  with(d);
  OcSettings s = unchanged();
  // With no present target and no record there is nothing to return to, so the temperature step is
  // left out and the apply still succeeds.
  s.temp_limit.reset();
  ASSERT_TRUE(apply_gpu_settings(0, s));
  EXPECT_FALSE(platform::path_exists(factory_file()));
  for (const auto& call : setters()) EXPECT_FALSE(call.starts_with("nvmlDeviceSetTemperatureThreshold"));
}

TEST_F(OcApplyTest, BrokenFactoryFileIsReplaced) {
  with(offset_card());
  // Valid JSON without a list of cards counts as having no record. The next apply then writes a
  // fresh one from the card's current target.
  write_text(factory_file(), R"({"temp_target": null})");
  EXPECT_FALSE(factory_temp_target(0, "RTX"));
  ASSERT_TRUE(apply_gpu_settings(0, unchanged()));
  EXPECT_EQ(factory_temp_target(0, "RTX"), 83u);
}

}  // namespace
}  // namespace quorvant::hardware
