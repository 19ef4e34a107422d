// The GPU test tool's standard output, line by line, and the JSON in those lines.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "core/json_fwd.h"
#include "core/line_buffer.h"
#include "platform/process.h"

namespace quorvant::hardware {

// Reads a pipe through an 8,192-byte buffer; a line ends at "\n", a "\r" before it is dropped.
// Linear in the output however long a line is. Not thread-safe; the pipe must outlive it.
class ToolOutput {
 public:
  enum class Status { line, end, error, idle };
  explicit ToolOutput(platform::Pipe& pipe) : pipe_(pipe) {}
  // The next line into `line`; end of output (an unfinished last line is dropped), a read
  // error, or idle when nothing complete arrived within `wait` (none: no limit).
  Status next(std::string& line, std::optional<std::chrono::milliseconds> wait = std::nullopt);

 private:
  platform::Pipe& pipe_;
  core::LineBuffer pending_;
};

// One output line, or the whole --list output, as one JSON value (whitespace around it allowed,
// nesting up to 128 levels, a repeated key keeps its last value); nothing for text that is not
// valid UTF-8 or not one JSON value.
std::optional<Json> tool_json(const std::string& text);

}  // namespace quorvant::hardware
