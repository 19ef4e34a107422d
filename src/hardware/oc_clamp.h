// Fitting overclock settings to a card (clamp_oc_settings), and the fan-curve arithmetic the
// GPU fan-curve worker and the fan-control loop share. Pure computation.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <optional>
#include <vector>

#include "hardware/nvml.h"
#include "hardware/oc_settings.h"

namespace quorvant::hardware {

inline constexpr double CURVE_MAX_TEMPERATURE = 110.0;
inline constexpr std::uint32_t DEFAULT_FAN_MINIMUM = 30;
inline constexpr double HYSTERESIS = 2.0;

// The settings fitted to the card's ranges and the fixed limits: offsets into the card's range
// within the limits (0 when the card reports none), power within what the card allows (100 when
// it reports no limits), the temperature limit only within the card's target range, fan duties
// from the card's fan minimum (else 30) to 100, curve temperatures to 0..110, the curve sorted
// and an empty curve turned automatic. A bound pair that crosses is taken as its upper bound.
OcSettings clamp_oc_settings(const OcSettings& settings, const GpuState& state);

// Whether the card's offset ranges meet the fixed limits: where a range the card reports lies
// wholly outside them, every offset it takes would break them. Error: which offset and both spans.
std::expected<void, std::string> offset_ranges_meet_limits(const GpuState& state);

// The card's fan minimum: its fanRange minimum, else 30.
std::uint32_t fan_minimum(const GpuState& state);

// Stable sort by temperature in the IEEE-754 total order.
void sort_curve(std::vector<CurvePoint>& points);

// The duty at temperature `t` of a curve sorted by temperature: flat outside its span, linear
// between points; 0 for an empty curve.
double curve_duty(const std::vector<CurvePoint>& points, double t);

// The temperature a curve consumer uses for `reading`: the remembered one while the reading has
// fallen less than 2.0 °C below it, else the reading. It becomes the remembered one.
double apply_hysteresis(double reading, std::optional<double>& remembered);

// `v` clamped to [lo, hi]; when the bounds cross, to hi. A NaN passes through.
double clamp_or_upper(double v, double lo, double hi);

}  // namespace quorvant::hardware
