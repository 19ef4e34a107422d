/*
 * Checks the fallback temperature, power and fan readings at three levels. The selection functions
 * get hand-made zones and adapters, the reader gets a sysfs tree written under the test's
 * temporary folder, and the "sensors" command runs on the machine's own data. For the tree tests,
 * SetUp points the reader at the folder before a test adds zones or cards.
 */
#include "hardware/sensors.h"

#include <gtest/gtest.h>

#include "core/json.h"
#include "hw_fixture.h"
#include "shell/command.h"

namespace quorvant::hardware {
namespace {

namespace fs = std::filesystem;

class SensorsTest : public fixture::HardwareTest {
 protected:
  void SetUp() override {
    HardwareTest::SetUp();
    use_sysfs(sysfs());
  }
  fs::path sysfs() const { return temp_.path() / "sys"; }
  // sysfs gives temperatures in thousandths of a degree, so "49950" is 49.95 °C.
  void zone(int n, const std::string& milli) { write_text(sysfs() / "class/thermal" / ("thermal_zone" + std::to_string(n)) / "temp", milli + "\n"); }
  void card(int n, const std::string& temp, const std::string& fan) {
    fs::path hw = sysfs() / "class/drm" / ("card" + std::to_string(n)) / "device/hwmon/hwmon9";
    if (!temp.empty()) write_text(hw / "temp1_input", temp + "\n");
    if (!fan.empty()) write_text(hw / "fan1_input", fan + "\n");
    // Creates the folder even when both texts are empty, which leaves a card without readings.
    fs::create_directories(hw);
  }
};

TEST(FallbackSelectionTest, HottestPlausibleZone) {
  using Z = platform::ThermalZoneItem;
  // The first number is the units per kelvin: 3231 / 10 - 273.15 = 49.95.
  EXPECT_NEAR(*hottest_zone({10.0, {Z{0, 2982}, Z{1, 3231}}}), 49.95, 1e-9);
  EXPECT_FALSE(hottest_zone({10.0, {Z{0, 2800}, Z{0, 4000}}}));     // 6.85 and 126.85 °C
  EXPECT_FALSE(hottest_zone({10.0, {Z{0, 3932}}}));                  // exactly 120 °C is out
  EXPECT_NEAR(*hottest_zone({10.0, {Z{0, 2882}}}), 15.05, 1e-9);     // from 15 °C on
  EXPECT_NEAR(*hottest_zone({1.0, {Z{0, 300}}}), 26.85, 1e-9);       // the plain counter, whole kelvin
  EXPECT_FALSE(hottest_zone({10.0, {Z{0xC0000BC6, 3231}}}));         // no data
  EXPECT_FALSE(hottest_zone({10.0, {}}));
}

TEST(FallbackSelectionTest, HottestAdapterFirstOnATie) {
  using A = platform::AdapterPerformance;
  FallbackReadings r;
  // Temperature and power come in tenths. The first two adapters tie at 450, and the earlier one
  // supplies all three values.
  choose_adapter({A{true, 1200, 455, 450}, A{true, 900, 0, 450}, A{true, 1, 1, 0}}, r);
  EXPECT_EQ(r.gpu, 45.0);
  EXPECT_EQ(r.gpu_power, 45.5);
  EXPECT_EQ(r.gpu_fan, 1200u);

  FallbackReadings hotter;
  // The hottest entry is marked false and is passed over. The chosen one's zero power and fan
  // count as missing and are not filled from another adapter.
  choose_adapter({A{true, 1200, 455, 450}, A{true, 0, 0, 610}, A{false, 5, 5, 900}}, hotter);
  EXPECT_EQ(hotter.gpu, 61.0);
  EXPECT_FALSE(hotter.gpu_power);
  EXPECT_FALSE(hotter.gpu_fan);

  FallbackReadings none;
  choose_adapter({A{true, 2000, 300, 0}}, none);  // a fan speed alone chooses nothing
  EXPECT_FALSE(none.gpu);
  EXPECT_FALSE(none.gpu_fan);
}

TEST_F(SensorsTest, ReadsTheFixtureTree) {
  zone(0, "25050");
  zone(1, "49950");
  // 130 °C is outside the plausible range, so zone 1 is the hottest that counts.
  zone(2, "130000");
  card(0, "41000", "");
  card(1, "58500", "1450");
  auto r = fallback_sensors();
  EXPECT_NEAR(*r.cpu, 49.95, 1e-6);
  EXPECT_EQ(r.gpu, 58.5);
  EXPECT_EQ(r.gpu_fan, 1450u);
  EXPECT_FALSE(r.gpu_power);  // sysfs has no power in percent
}

TEST_F(SensorsTest, MachineWithoutZonesOrAdapters) {
  fs::create_directories(sysfs());
  auto r = fallback_sensors();
  EXPECT_FALSE(r.cpu);
  EXPECT_FALSE(r.gpu);
  Json j = fallback_readings_json(r);
  EXPECT_EQ(core::to_compact(j), R"({"cpu":null,"gpu":null,"gpuPower":null,"gpuFan":null})");
}

TEST_F(SensorsTest, SensorsCommandAnswersOnThisMachine) {
  // Real hardware may give any values or none, so only the keys and their order are checked.
  set_machine_setting("sysfsRoot", nullptr);
  auto r = shell::invoke_command("sensors", Json::object());
  ASSERT_TRUE(r) << r.error();
  std::vector<std::string> keys;
  for (auto& [k, v] : r->items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"cpu", "gpu", "gpuPower", "gpuFan"}));
}

}  // namespace
}  // namespace quorvant::hardware
