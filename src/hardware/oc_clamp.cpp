/*
 * Fits requested settings to what a card reports and to the fixed limits, and does the fan-curve
 * arithmetic. clamp_oc_settings builds a new result field by field and leaves its input alone; it
 * does not call offset_ranges_meet_limits, which is a separate check. curve_duty relies on points
 * already put in order by sort_curve, and apply_hysteresis keeps its memory in the caller's
 * variable.
 */
#include "hardware/oc_clamp.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace quorvant::hardware {
namespace {

template <class T>
T clamp_int(T v, T lo, T hi) {
  if (lo > hi) lo = hi;
  return std::min(std::max(v, lo), hi);
}

// A float to u32 as a saturating cast does: NaN and negatives to 0, the fraction dropped.
std::uint32_t saturate_u32(double v) {
  // The negated test also catches NaN, which fails every ordered comparison. Both checks precede
  // the cast because converting an out-of-range double is undefined in C++.
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(v);
}

// Flips all bits but the sign of a negative number, so the keys compare as integers in numeric
// order: −0.0 gives −1, +0.0 gives 0. NaN gets a fixed place too, which stable_sort needs and a
// plain < on doubles cannot give.
std::int64_t total_order_key(double v) {
  auto bits = std::bit_cast<std::int64_t>(v);
  return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

// Rounds inwards so that a whole percent stays within the watt limits: with 320 W default, 150 W
// minimum and 350 W maximum the bounds are 47 (46.875) and 109 (109.375), and 130 becomes 109. The
// bounds are widened where needed so that 100 is in range.
std::uint32_t fit_power(std::uint32_t pct, const GpuState& state) {
  if (!state.power_default_w || !state.power_min_w || !state.power_max_w || !(*state.power_default_w > 0)) return 100;
  double def = *state.power_default_w;
  std::uint32_t lower = std::min<std::uint32_t>(saturate_u32(std::ceil(*state.power_min_w / def * 100.0)), 100);
  std::uint32_t upper = std::max<std::uint32_t>(saturate_u32(std::floor(*state.power_max_w / def * 100.0)), 100);
  return clamp_int(pct, lower, upper);
}

std::int32_t fit_offset(std::int32_t v, const std::optional<std::int32_t>& current,
                        const std::optional<Range<std::int32_t>>& range, std::int32_t limit_min, std::int32_t limit_max) {
  if (!current || !range) return 0;
  // A card range of −1000 to −600 against limits of −500 to 250 gives the crossed bounds −500 and
  // −600, hence −600; offset_ranges_meet_limits reports such a card.
  return clamp_int(v, std::max(range->first, limit_min), std::min(range->second, limit_max));
}

// "от −1000 до −600 МГц"
std::string span_text(std::int32_t lo, std::int32_t hi) {
  return "от " + std::to_string(lo) + " до " + std::to_string(hi) + " МГц";
}

std::expected<void, std::string> range_meets(const char* what, const std::optional<Range<std::int32_t>>& range,
                                             std::int32_t limit_min, std::int32_t limit_max) {
  if (!range || (range->second >= limit_min && range->first <= limit_max)) return {};
  return std::unexpected(std::string("Смещение ") + what + " этой карты возможно только " +
                         span_text(range->first, range->second) + ", а допустимо " + span_text(limit_min, limit_max) +
                         " — настройки не применены");
}

}  // namespace

std::expected<void, std::string> offset_ranges_meet_limits(const GpuState& state) {
  if (auto core = range_meets("частоты ядра", state.core_offset_range, OC_OFFSET_LIMITS.core_min, OC_OFFSET_LIMITS.core_max);
      !core)
    return core;
  return range_meets("частоты памяти", state.mem_offset_range, OC_OFFSET_LIMITS.mem_min, OC_OFFSET_LIMITS.mem_max);
}

double clamp_or_upper(double v, double lo, double hi) {
  if (lo > hi) lo = hi;
  // NaN passes because std::max and std::min return their first argument when the comparison is
  // false; swapping the arguments would change that.
  return std::min(std::max(v, lo), hi);
}

std::uint32_t fan_minimum(const GpuState& state) { return state.fan_range ? state.fan_range->first : DEFAULT_FAN_MINIMUM; }

OcSettings clamp_oc_settings(const OcSettings& settings, const GpuState& state) {
  OcSettings c;
  c.core_offset = fit_offset(settings.core_offset, state.core_offset, state.core_offset_range, OC_OFFSET_LIMITS.core_min,
                             OC_OFFSET_LIMITS.core_max);
  c.mem_offset = fit_offset(settings.mem_offset, state.mem_offset, state.mem_offset_range, OC_OFFSET_LIMITS.mem_min,
                            OC_OFFSET_LIMITS.mem_max);
  c.power_pct = fit_power(settings.power_pct, state);
  if (settings.temp_limit && state.temp_target_range)
    c.temp_limit = clamp_int(*settings.temp_limit, state.temp_target_range->first, state.temp_target_range->second);
  std::uint32_t fan_min = fan_minimum(state);
  if (const auto* fixed = std::get_if<FanFixed>(&settings.fan)) {
    c.fan = FanFixed{clamp_int<std::uint32_t>(fixed->pct, fan_min, 100)};
  } else if (const auto* curve = std::get_if<FanCurve>(&settings.fan)) {
    FanCurve fitted;
    for (const auto& [t, d] : curve->points)
      fitted.points.emplace_back(clamp_or_upper(t, 0.0, CURVE_MAX_TEMPERATURE), clamp_or_upper(d, fan_min, 100.0));
    // Sorting follows the clamping, which can make temperatures equal: 115 and 112 both become 110
    // and keep their given order.
    sort_curve(fitted.points);
    if (fitted.points.empty())
      c.fan = FanAuto{};
    else
      c.fan = std::move(fitted);
  }
  return c;
}

void sort_curve(std::vector<CurvePoint>& points) {
  std::stable_sort(points.begin(), points.end(), [](const CurvePoint& a, const CurvePoint& b) {
    return total_order_key(a.first) < total_order_key(b.first);
  });
}

double curve_duty(const std::vector<CurvePoint>& points, double t) {
  if (points.empty()) return 0;
  if (points.size() == 1 || t <= points.front().first) return points.front().second;
  for (size_t k = 1; k < points.size(); ++k) {
    const auto& [tk, dk] = points[k];
    if (tk >= t) {
      const auto& [tp, dp] = points[k - 1];
      // Between (40, 30) and (60, 50) a reading of 45 gives 30 + 5 * 20 / 20 = 35. The test above
      // keeps the divisor positive.
      if (tk > tp) return dp + (t - tp) * (dk - dp) / (tk - tp);
      return dk;
    }
  }
  return points.back().second;
}

double apply_hysteresis(double reading, std::optional<double>& remembered) {
  double used = reading;
  // With 60 remembered, 58.5 still counts as 60, while 58 is a full 2.0 lower and is taken. A rise
  // takes effect at once.
  if (remembered && reading < *remembered && *remembered - reading < HYSTERESIS) used = *remembered;
  remembered = used;
  return used;
}

}  // namespace quorvant::hardware
