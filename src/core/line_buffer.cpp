/*
 * Collects incoming pieces in one string and hands out views into it. Taking a line moves an
 * offset forward; the consumed bytes are erased later, in append, so reading leaves earlier views
 * intact. The plain calls trim what the as-read calls return.
 */
#include "core/line_buffer.h"

namespace quorvant::core {
namespace {

std::string_view without_cr(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

}  // namespace

void LineBuffer::append(std::string_view bytes) {
  // What moves is never more than what was consumed since the last move: linear in all.
  if (start_ > 0 && start_ >= held_.size() / 2) {
    // scanned_ needs no change here, because it counts from start_ and moves with it.
    held_.erase(0, start_);
    start_ = 0;
  }
  held_.append(bytes);
}

std::optional<std::string_view> LineBuffer::next_line() {
  auto line = next_line_as_read();
  if (!line) return std::nullopt;
  line->remove_suffix(1);
  return without_cr(*line);
}

std::optional<std::string_view> LineBuffer::last_line() {
  auto line = last_line_as_read();
  if (!line) return std::nullopt;
  return without_cr(*line);
}

std::optional<std::string_view> LineBuffer::next_line_as_read() {
  size_t end = held_.find('\n', start_ + scanned_);
  if (end == std::string::npos) {
    // With "ab" held and "c\n" arriving next, the following search begins at "c".
    scanned_ = held_.size() - start_;
    return std::nullopt;
  }
  std::string_view line(held_.data() + start_, end + 1 - start_);
  start_ = end + 1;
  scanned_ = 0;
  return line;
}

std::optional<std::string_view> LineBuffer::last_line_as_read() {
  if (start_ >= held_.size()) return std::nullopt;
  std::string_view line(held_.data() + start_, held_.size() - start_);
  start_ = held_.size();
  scanned_ = 0;
  return line;
}

}  // namespace quorvant::core
