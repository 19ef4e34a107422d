/*
 * Runs the GPU fan curve against the fixture's simulated NVML library and judges it by the calls
 * that library logged, in order. A test writes the device list, opens the library, starts a curve
 * and then waits on logged reads, because the temperatures are read on a worker thread and not by
 * the caller. Stopping the curve waits until the fans are handed back, so a log read after the
 * stop is complete. The later tests cover the curve's neighbours: the exit gate, a second card and
 * a fixed duty replacing the curve.
 */
#include "hardware/gpu_fan_curve.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <thread>

#include "core/json.h"
#include "hardware/exit_gate.h"
#include "hardware/hw_log.h"
#include "hardware/oc_apply.h"
#include "hardware/timing.h"
#include "hw_fixture.h"
#include "platform/fs.h"
#include "support/eventually.h"

namespace quorvant::hardware {
namespace {

using namespace std::chrono_literals;
using quorvant::testing::eventually;

// A null entry in `temps` stands for a failed read. The card has two fans, so one duty shows up as
// two setter calls.
Json card(Json temps, std::uint32_t fan_min = 20) {
  return {{"name", "RTX"}, {"tempSeries", std::move(temps)}, {"fans", {40, 40}}, {"fanRange", {fan_min, 100}}};
}

class GpuFanCurveTest : public fixture::HardwareTest {
 protected:
  void SetUp() override {
    HardwareTest::SetUp();
    short_cycle();
  }
  // The worker is stopped before the base fixture is torn down, since a failed ASSERT leaves the
  // test body with the curve still running.
  void TearDown() override {
    stop_gpu_fan_curve_and_wait();
    HardwareTest::TearDown();
  }
  void devices(Json list) { write_nvml({{"logReads", true}, {"devices", std::move(list)}}); }

  // Without `device` the calls for all cards are counted.
  int count(const std::string& call, std::optional<int> device = {}) const {
    int n = 0;
    for (const auto& c : nvml_calls()) n += c["call"] == call && (!device || c["device"] == *device);
    return n;
  }
  // Waits until the worker has read the temperature `reads` times.
  void wait_reads(int reads, int device = 0) const {
    ASSERT_TRUE(
        eventually([&] { return count("nvmlDeviceGetTemperature", device) >= reads; }, "the temperature reads"));
  }
  // The fan setters, as "call device [args]".
  std::vector<std::string> fan_calls() const {
    std::vector<std::string> out;
    for (const auto& c : nvml_calls()) {
      std::string name = c["call"];
      // The prefix matches both the duty setters and the return to automatic, so their relative
      // order can be checked too.
      if (name.starts_with("nvmlDeviceSet")) out.push_back(name + " " + c["device"].dump() + " " + c["args"].dump());
    }
    return out;
  }
};

// The slope is 70 % over 40 °C, or 1.75 % per degree: 50 °C gives 47.5, sent as 48, and 60 °C
// gives 65.
const std::vector<CurvePoint> CURVE = {{40, 30}, {80, 100}};

TEST_F(GpuFanCurveTest, DutiesFollowTheCurveWithHysteresis) {
  // 58 is a full 2 °C below 60, so it is sent and becomes the temperature that 57 is compared
  // with. Measured against 60, 57 would have caused a third duty.
  devices({card({60, 59, 58, 57, 57})});
  ASSERT_TRUE(nvml_library().ok);
  start_gpu_fan_curve(0, CURVE);
  wait_reads(5);
  stop_gpu_fan_curve_and_wait();
  // 60 -> 65; 59 and 57 stay within 2 °C of the used temperature; 58 gives 61.5, sent as 62.
  EXPECT_EQ(fan_calls(), (std::vector<std::string>{
                             "nvmlDeviceSetFanSpeed_v2 0 [0,65]",
                             "nvmlDeviceSetFanSpeed_v2 0 [1,65]",
                             "nvmlDeviceSetFanSpeed_v2 0 [0,62]",
                             "nvmlDeviceSetFanSpeed_v2 0 [1,62]",
                             "nvmlDeviceSetDefaultFanSpeed_v2 0 [0]",
                             "nvmlDeviceSetDefaultFanSpeed_v2 0 [1]",
                         }));
}

TEST_F(GpuFanCurveTest, DutyBetweenTheFanMinimumAndFullSpeed) {
  // With a fan minimum of 40, the curve's 30 % at 40 °C is raised to 40, and 30 °C, left of the
  // first point, gets the same. 95 °C, past the last point, stays at 100.
  const std::pair<int, std::string> cases[] = {{30, "[0,40]"}, {40, "[0,40]"}, {95, "[0,100]"}};
  for (const auto& [temp, expected] : cases) {
    devices({card({temp}, 40)});
    ASSERT_TRUE(nvml_library().ok);
    (void)platform::remove_file((machine() / "nvml.log").string());
    start_gpu_fan_curve(0, CURVE);
    wait_reads(1);
    stop_gpu_fan_curve_and_wait();
    ASSERT_FALSE(fan_calls().empty());
    EXPECT_EQ(fan_calls().front(), "nvmlDeviceSetFanSpeed_v2 0 " + expected) << temp;
  }
}

TEST_F(GpuFanCurveTest, UnreadableTemperatureSendsNothing) {
  devices({{{"name", "RTX"}, {"fans", {40}}, {"vramTotal", 1024}}});
  ASSERT_TRUE(nvml_library().ok);
  start_gpu_fan_curve(0, CURVE);
  // The memory reads serve as the cycle counter here, as this card has no temperature to give.
  EXPECT_TRUE(eventually([&] { return count("nvmlDeviceGetMemoryInfo") >= 3; }, "three cycles"));  // it keeps cycling
  EXPECT_EQ(count("nvmlDeviceSetFanSpeed_v2"), 0);
}

TEST_F(GpuFanCurveTest, FansGoBackToAutomaticAfterFiveCyclesWithoutATemperature) {
  Json none = nullptr;
  // Four misses send nothing; the fifth in a row hands the fans back; a reading takes them again.
  devices({card({60, none, none, none, none, 60, none, none, none, none, none, 60})});
  ASSERT_TRUE(nvml_library().ok);
  ASSERT_TRUE(start_gpu_fan_curve(0, CURVE));
  wait_reads(13);
  // The hand-back reads the card too; the last set follows the last read.
  ASSERT_TRUE(eventually([&] { return fan_calls().size() >= 6; }, "six fan calls"));
  auto calls = fan_calls();
  // Only the first six calls are compared because the worker is still running.
  EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 6),
            (std::vector<std::string>{
                "nvmlDeviceSetFanSpeed_v2 0 [0,65]",
                "nvmlDeviceSetFanSpeed_v2 0 [1,65]",
                "nvmlDeviceSetDefaultFanSpeed_v2 0 [0]",
                "nvmlDeviceSetDefaultFanSpeed_v2 0 [1]",
                "nvmlDeviceSetFanSpeed_v2 0 [0,65]",
                "nvmlDeviceSetFanSpeed_v2 0 [1,65]",
            }));
  auto log = platform::read_file(hw_log_path()).value_or("");
  // Nine missed readings in two runs leave a single log line, so misses are not logged one by one.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
}

TEST_F(GpuFanCurveTest, NoCurveStartsOnceTheExitHasBegun) {
  devices({card({70})});
  ASSERT_TRUE(nvml_library().ok);
  // The gate is closed before any curve exists, so both ways in, the direct start and the
  // settings, must be refused with the same reason.
  ASSERT_TRUE(close_hw_work(std::chrono::steady_clock::now()));
  EXPECT_EQ(start_gpu_fan_curve(0, CURVE), std::unexpected(std::string(HW_EXITING)));
  OcSettings curve;
  curve.fan = FanCurve{CURVE};
  auto applied = apply_gpu_settings(0, curve);
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error(), std::string("Кривая вентиляторов: ") + HW_EXITING);
  EXPECT_EQ(count("nvmlDeviceSetFanSpeed_v2"), 0);
}

TEST_F(GpuFanCurveTest, CurveOnASecondCardHandsTheFirstBackBeforeWriting) {
  devices({card({70}), card({50})});
  ASSERT_TRUE(nvml_library().ok);
  start_gpu_fan_curve(0, CURVE);
  wait_reads(1, 0);
  start_gpu_fan_curve(1, CURVE);
  wait_reads(1, 1);
  stop_gpu_fan_curve_and_wait();
  auto calls = fan_calls();
  // Fan 1 is the last fan of card 0 to be handed back, so finding it before card 1's first duty
  // shows that the whole first card was released.
  auto first_default = std::find(calls.begin(), calls.end(), "nvmlDeviceSetDefaultFanSpeed_v2 0 [1]");
  auto second_set = std::find(calls.begin(), calls.end(), "nvmlDeviceSetFanSpeed_v2 1 [0,48]");
  ASSERT_NE(first_default, calls.end());
  ASSERT_NE(second_set, calls.end());
  EXPECT_LT(first_default, second_set);
}

TEST_F(GpuFanCurveTest, FixedFanModeHoldsAfterTheCurveStops) {
  Json d = card({70});
  d["thresholds"] = Json::object();
  devices({d});
  ASSERT_TRUE(nvml_library().ok);
  OcSettings curve;
  curve.fan = FanCurve{CURVE};
  ASSERT_TRUE(apply_gpu_settings(0, curve));
  // Makes sure that the curve is really cycling before the fixed duty replaces it.
  wait_reads(2);
  OcSettings fixed;
  fixed.fan = FanFixed{55};
  ASSERT_TRUE(apply_gpu_settings(0, fixed));
  std::this_thread::sleep_for(50ms);  // several cycles: nothing of the curve may follow
  auto calls = fan_calls();
  ASSERT_GE(calls.size(), 2u);
  // A late curve duty or a late return to automatic would be logged after the fixed duty and push
  // these two calls off the end.
  EXPECT_EQ(calls[calls.size() - 2], "nvmlDeviceSetFanSpeed_v2 0 [0,55]");
  EXPECT_EQ(calls.back(), "nvmlDeviceSetFanSpeed_v2 0 [1,55]");
  EXPECT_EQ(read_nvml()["devices"][0]["fans"], Json::array({55, 55}));
}

TEST_F(GpuFanCurveTest, StopAtExitHandsTheFansBackBeforeReturning) {
  devices({card({70})});
  ASSERT_TRUE(nvml_library().ok);
  start_gpu_fan_curve(0, CURVE);
  wait_reads(1);
  stop_gpu_fan_curve_and_wait();
  // Checked at once, without `eventually`: one call per fan must already be logged when the stop
  // returns.
  EXPECT_EQ(count("nvmlDeviceSetDefaultFanSpeed_v2"), 2);
  EXPECT_EQ(read_nvml()["devices"][0]["fanModes"], Json({{"0", "auto"}, {"1", "auto"}}));
}

}  // namespace
}  // namespace quorvant::hardware
