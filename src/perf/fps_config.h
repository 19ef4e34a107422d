// The frame-rate settings file fps.json: its strict reader, the one-time upgrade for the 0.1 % low
// figure, the process-wide cache and the record's JSON form. load_fps_config is in perf/fps.h.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/json_document.h"
#include "perf/fps.h"

namespace quorvant::perf {

// The record from a JSON value: an object with the six required keys and an optional `seen`
// (absent: empty), or an array of the seven values in key order (the seventh optional). A
// duplicate key, a wrong type or a missing key fails with the reader's message about
// "struct FpsConfig".
std::expected<FpsConfig, std::string> read_fps_config(const core::JsonDocument& doc, const core::JsonNode& node);

// fps.json's text read as above; anything but white space after the value is a failure too.
std::expected<FpsConfig, std::string> parse_fps_config(std::string_view text);

// Appends "low01" to `seen` when it lacks it, and then inserts it into `metrics` right after the
// first "low1" (at the end without one) unless `metrics` has it.
void upgrade_fps_config(FpsConfig& config);

// {"metrics", "corner", "scale", "opacity", "hotkey", "csv", "seen"} in this order.
Json fps_config_json(const FpsConfig& config);

// The compact text of fps_config_json.
std::string write_fps_config(const FpsConfig& config);

// Replaces the cached record (what fps_set_config saved). Thread-safe.
void cache_fps_config(const FpsConfig& config);

// For tests: forgets the cached record, so that the next load reads fps.json again.
void forget_fps_config_cache();

}  // namespace quorvant::perf
