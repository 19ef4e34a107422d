// Bytes that arrive in pieces (a child's output read through a fixed buffer), handed out line by line.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quorvant::core {

// A line ends at "\n"; one "\r" before it is dropped. Each byte is searched for the line end once,
// and the consumed front is dropped only when it is at least half of what is held, so a line of n
// bytes costs O(n) however many pieces it comes in. Not thread-safe.
class LineBuffer {
 public:
  // Adds the next bytes of the input. Invalidates the lines handed out so far.
  void append(std::string_view bytes);
  // The next complete line, without its end; nothing when no complete line is held.
  std::optional<std::string_view> next_line();
  // At the end of the input: what follows the last "\n" as one line (one "\r" at its end dropped),
  // then forgotten; nothing when no byte follows it.
  std::optional<std::string_view> last_line();
  // As next_line and last_line, with the line's end kept as it came (for protocols whose lines
  // are passed on as read).
  std::optional<std::string_view> next_line_as_read();
  std::optional<std::string_view> last_line_as_read();

 private:
  std::string held_;
  size_t start_ = 0;    // where the next line begins
  size_t scanned_ = 0;  // bytes from start_ on known to hold no "\n"
};

}  // namespace quorvant::core
