// The tagged line protocol of the engine scripts: the messages, the full parser and the
// per-kind line rules of the ISO, USB and image readers. Pure functions, safe on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace quorvant::deploy {

enum class MessageKind { step, progress, info, item, reboot, warn, done, fail, line };

// "step", "progress", ...
std::string_view kind_text(MessageKind kind);

// One line as the full parser reads it; the payload of "driver-event".
struct ScriptMessage {
  MessageKind kind = MessageKind::line;
  std::string text;
  std::uint32_t step = 0;
  std::uint32_t total = 0;
  std::uint32_t pct = 0;
  std::uint64_t done_mb = 0;
  std::uint64_t total_mb = 0;
  Json data = nullptr;  // null unless info or item
};

// The payload of "iso-event" and "usb-event".
struct ProgressMessage {
  MessageKind kind = MessageKind::line;
  std::string text;
  std::uint32_t pct = 0;
  std::uint64_t done_mb = 0;
  std::uint64_t total_mb = 0;
};

// The payload of "image-event".
struct ImageMessage {
  MessageKind kind = MessageKind::line;
  std::string text;
  std::uint32_t step = 0;
  std::uint32_t total = 0;
};

// Serialised with every key, in declared order (kind, text, step, total, pct, doneMb, totalMb, data).
Json to_json(const ScriptMessage& message);
Json to_json(const ProgressMessage& message);
Json to_json(const ImageMessage& message);

// True for done and fail: the messages that finish a job.
bool is_final(MessageKind kind);

// A decimal with one optional leading "+", fitting 64 bits; nothing otherwise (empty, "+", "-", "-1").
std::optional<std::uint64_t> parse_unsigned_number(std::string_view token);

// The same within 32 bits; empty, non-numeric and overflowing values give 0.
std::uint32_t parse_u32_or_zero(std::string_view token);

// The full parser (driver job and driver_info); nothing for a blank line.
std::optional<ScriptMessage> parse_script_line(std::string_view line);

// The ISO download reader's rule; nothing for an ignored line.
std::optional<ProgressMessage> iso_line(std::string_view line);
// The USB writer's rule.
std::optional<ProgressMessage> usb_line(std::string_view line);
// The image builder's rule.
std::optional<ImageMessage> image_line(std::string_view line);

}  // namespace quorvant::deploy
