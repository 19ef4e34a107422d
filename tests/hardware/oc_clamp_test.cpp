/*
 * Covers the arithmetic between what a user asks for and what a card is given, with no driver
 * involved. clamp_oc_settings fits offsets, power, temperature and fan mode to fixed limits and to
 * the ranges in a GpuState. sort_curve and curve_duty turn curve points into a fan duty, and
 * apply_hysteresis steadies the temperature by means of a remembered value that the caller holds
 * between calls. Many cases sit on the edges: missing readings, crossed bounds, NaN and equal
 * temperatures.
 */
#include "hardware/oc_clamp.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace quorvant::hardware {
namespace {

// In percent of the 250 W default, the power range is 100 / 250 = 40 % to 300 / 250 = 120 %.
GpuState clamped_card() {
  GpuState s;
  s.core_offset = 0;
  s.core_offset_range = Range<std::int32_t>(-1000, 1000);
  s.mem_offset = 0;
  s.mem_offset_range = Range<std::int32_t>(-2000, 3000);
  s.power_default_w = 250;
  s.power_min_w = 100;
  s.power_max_w = 300;
  s.temp_target_range = Range<std::uint32_t>(65, 90);
  return s;
}

OcSettings ask(std::int32_t core, std::int32_t mem, std::uint32_t power, std::optional<std::uint32_t> temp = {}) {
  OcSettings s;
  s.core_offset = core;
  s.mem_offset = mem;
  s.power_pct = power;
  s.temp_limit = temp;
  return s;
}

TEST(OcClampTest, OffsetsPowerAndTemperature) {
  struct Case {
    const char* what;
    GpuState state;
    OcSettings asked;
    std::int32_t core, mem;
    std::uint32_t power;
    std::optional<std::uint32_t> temp;
  };
  GpuState no_offsets = clamped_card();
  no_offsets.core_offset.reset();
  no_offsets.core_offset_range.reset();
  no_offsets.mem_offset.reset();
  no_offsets.mem_offset_range.reset();
  GpuState no_range = clamped_card();
  no_range.temp_target_range.reset();
  GpuState narrow = clamped_card();
  narrow.core_offset_range = Range<std::int32_t>(-200, 150);
  GpuState high_min = clamped_card();
  // 260 W is 104 % of the default and 200 W is 80 %. Both ends are moved to take in 100 %, which
  // leaves exactly 100 for requests of 150 and of 50 alike.
  high_min.power_min_w = 260;
  high_min.power_max_w = 200;
  GpuState no_power = clamped_card();
  no_power.power_min_w.reset();
  GpuState zero_default = clamped_card();
  zero_default.power_default_w = 0;
  GpuState crossed = clamped_card();
  crossed.core_offset_range = Range<std::int32_t>(400, 900);  // wholly above +250
  crossed.temp_target_range = Range<std::uint32_t>(90, 65);
  // The fixed limits are -500 to 250 for core and -1000 to 1500 for memory, and the card's own
  // range can only narrow them. An offset the card doesn't report becomes 0, a temperature without
  // a range is dropped, and power without usable readings becomes 100. When the lower bound ends
  // up above the upper one, the upper wins: core 400 against 250 gives 250.
  const Case cases[] = {
      {"no offsets reported", no_offsets, ask(150, 500, 100), 0, 0, 100, {}},
      {"limits narrow a wide range", clamped_card(), ask(400, 2000, 100), 250, 1500, 100, {}},
      {"limits below", clamped_card(), ask(-800, -1500, 100), -500, -1000, 100, {}},
      {"the card's range narrows", narrow, ask(250, 0, 100), 150, 0, 100, {}},
      {"power above", clamped_card(), ask(0, 0, 130), 0, 0, 120, {}},
      {"power below", clamped_card(), ask(0, 0, 20), 0, 0, 40, {}},
      {"100 % always allowed", high_min, ask(0, 0, 150), 0, 0, 100, {}},
      {"100 % always allowed, low", high_min, ask(0, 0, 50), 0, 0, 100, {}},
      {"a power reading missing", no_power, ask(0, 0, 150), 0, 0, 100, {}},
      {"a default of 0", zero_default, ask(0, 0, 150), 0, 0, 100, {}},
      {"temperature into the range", clamped_card(), ask(0, 0, 100, 95), 0, 0, 100, 90},
      {"temperature without a range", no_range, ask(0, 0, 100, 95), 0, 0, 100, {}},
      {"crossed bounds take the upper", crossed, ask(0, 0, 100, 70), 250, 0, 100, 65},
  };
  for (const auto& c : cases) {
    OcSettings fitted = clamp_oc_settings(c.asked, c.state);
    EXPECT_EQ(fitted.core_offset, c.core) << c.what;
    EXPECT_EQ(fitted.mem_offset, c.mem) << c.what;
    EXPECT_EQ(fitted.power_pct, c.power) << c.what;
    EXPECT_EQ(fitted.temp_limit, c.temp) << c.what;
  }
}

// The lower bound rounds up and the upper one down, so the percentage stays inside the range in
// watts: 34 % of 300 W is 102 W, while 33 % would be 99 W, under the 100.5 W minimum. Likewise 110
// % is 330 W, below 331.5 W.
TEST(OcClampTest, PowerPercentRoundsTowardsTheCard) {
  GpuState s = clamped_card();
  s.power_default_w = 300;
  s.power_min_w = 100.5;  // 33.5 % -> lower bound 34
  s.power_max_w = 331.5;  // 110.5 % -> upper bound 110
  EXPECT_EQ(clamp_oc_settings(ask(0, 0, 10), s).power_pct, 34u);
  EXPECT_EQ(clamp_oc_settings(ask(0, 0, 200), s).power_pct, 110u);
}

TEST(OcClampTest, FanModes) {
  GpuState s = clamped_card();
  OcSettings fixed;
  fixed.fan = FanFixed{10};
  EXPECT_EQ(clamp_oc_settings(fixed, s).fan, FanMode(FanFixed{30}));  // no fan range: 30
  s.fan_range = Range<std::uint32_t>(35, 100);
  EXPECT_EQ(clamp_oc_settings(fixed, s).fan, FanMode(FanFixed{35}));
  fixed.fan = FanFixed{120};
  EXPECT_EQ(clamp_oc_settings(fixed, s).fan, FanMode(FanFixed{100}));
  s.fan_range = Range<std::uint32_t>(120, 130);  // a minimum above 100 crosses: 100
  fixed.fan = FanFixed{50};
  EXPECT_EQ(clamp_oc_settings(fixed, s).fan, FanMode(FanFixed{100}));

  s.fan_range.reset();
  OcSettings curve;
  // Points are clamped and then sorted by temperature: 120 degrees becomes 110, a duty of 20
  // becomes 30, and the point at 40 degrees moves to the front. A curve without points falls back
  // to automatic fans.
  curve.fan = FanCurve{{{120, 20}, {40, 50}}};
  EXPECT_EQ(clamp_oc_settings(curve, s).fan, FanMode(FanCurve{{{40, 50}, {110, 30}}}));
  curve.fan = FanCurve{};
  EXPECT_EQ(clamp_oc_settings(curve, s).fan, FanMode(FanAuto{}));
}

TEST(OcClampTest, NanPassesThroughTheCurveClamp) {
  OcSettings curve;
  double nan = std::numeric_limits<double>::quiet_NaN();
  curve.fan = FanCurve{{{nan, 50}, {40, nan}}};
  auto fitted = std::get<FanCurve>(clamp_oc_settings(curve, clamped_card()).fan).points;
  ASSERT_EQ(fitted.size(), 2u);
  EXPECT_EQ(fitted[0].first, 40);  // a positive NaN sorts after every number
  EXPECT_TRUE(std::isnan(fitted[0].second));
  EXPECT_TRUE(std::isnan(fitted[1].first));
}

TEST(OcClampTest, CurveSortIsStableInTheTotalOrder) {
  std::vector<CurvePoint> points = {{50, 1}, {-0.0, 2}, {0.0, 3}, {50, 4}, {-5, 5}};
  sort_curve(points);
  EXPECT_EQ(points, (std::vector<CurvePoint>{{-5, 5}, {-0.0, 2}, {0.0, 3}, {50, 1}, {50, 4}}));
  // The comparison above can't tell -0.0 from 0.0, so the sign bit is checked to show which one
  // came first.
  EXPECT_TRUE(std::signbit(points[1].first));
}

TEST(OcClampTest, CurveDuty) {
  // Outside the curve the nearest end point holds. Between points the duty is linear: 60 is
  // halfway from 40 to 80, so it is 30 + 70 / 2 = 65.
  std::vector<CurvePoint> curve = {{40, 30}, {80, 100}};
  EXPECT_EQ(curve_duty(curve, 20), 30);
  EXPECT_EQ(curve_duty(curve, 40), 30);
  EXPECT_EQ(curve_duty(curve, 60), 65);
  EXPECT_EQ(curve_duty(curve, 90), 100);
  EXPECT_EQ(curve_duty({}, 50), 0);
  EXPECT_EQ(curve_duty({{70, 45}}, 10), 45);
  EXPECT_EQ(curve_duty({{40, 30}, {60, 50}, {60, 80}, {90, 100}}, 60), 50);  // a vertical step takes its first point
  EXPECT_EQ(curve_duty({{40, 30}, {60, 50}, {60, 80}, {90, 100}}, 61), 80 + 20.0 / 30);
}

TEST(OcClampTest, HysteresisFollowsFallsOfTwoDegrees) {
  // The remembered value is updated in place and carries over from line to line. Falls of 1.0 and
  // 1.9 degrees from 70 are held back; 67.9 is a fall of 2.1 and becomes the new value. A rise, as
  // to 70.5, is followed at once. With nothing remembered, the first reading is taken as it is.
  std::optional<double> remembered = 70;
  EXPECT_EQ(apply_hysteresis(69.0, remembered), 70);
  EXPECT_EQ(apply_hysteresis(68.1, remembered), 70);
  EXPECT_EQ(apply_hysteresis(67.9, remembered), 67.9);
  EXPECT_EQ(remembered, 67.9);
  EXPECT_EQ(apply_hysteresis(70.5, remembered), 70.5);
  EXPECT_EQ(apply_hysteresis(68.5, remembered), 68.5);  // a fall of exactly 2.0 is followed
  std::optional<double> none;
  EXPECT_EQ(apply_hysteresis(50, none), 50);
  EXPECT_EQ(none, 50);
}

}  // namespace
}  // namespace quorvant::hardware
