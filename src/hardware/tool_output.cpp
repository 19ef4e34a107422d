/*
 * Cuts a tool's pipe output into lines, with an optional limit on the wait, and parses such text
 * as JSON.
 */
#include "hardware/tool_output.h"

#include "core/json.h"
#include "core/text.h"
#include "platform/clock.h"

namespace quorvant::hardware {
namespace {

constexpr size_t BUFFER_BYTES = 8192;
constexpr size_t MAX_TOOL_DEPTH = 128;

}  // namespace

ToolOutput::Status ToolOutput::next(std::string& line, std::optional<std::chrono::milliseconds> wait) {
  // One deadline covers the whole call, so pieces of an unfinished line do not extend the wait.
  auto deadline = wait ? std::optional(platform::Deadline(*wait)) : std::nullopt;
  for (;;) {
    // Buffered lines go out before the pipe is touched: a read that brought three lines serves
    // three calls.
    if (auto next = pending_.next_line()) {
      line.assign(*next);
      return Status::line;
    }
    if (deadline) {
      auto left = deadline->left();
      // On idle the unfinished text stays in pending_ and the next call continues it.
      if (left.count() <= 0 || !pipe_.wait_readable(left)) return Status::idle;
    }
    char buffer[BUFFER_BYTES];
    auto got = pipe_.read(buffer, sizeof buffer);
    if (!got) return Status::error;
    if (*got == 0) return Status::end;
    pending_.append({buffer, *got});
  }
}

std::optional<Json> tool_json(const std::string& text) {
  if (!core::is_valid_utf8(text)) return std::nullopt;
  core::JsonReadOptions options;
  options.duplicates = core::DuplicateKeys::keep_last;
  options.max_depth = MAX_TOOL_DEPTH;
  auto value = core::parse_json_strict(text, "", options);
  if (!value) return std::nullopt;
  return std::move(*value);
}

}  // namespace quorvant::hardware
