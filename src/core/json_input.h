// Internal to core's JSON readers: the character input for the library's event parser that tells
// how far the parser has read, so the readers can place their own errors.
#pragma once

#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quorvant::core::json_input {

class TrackingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  TrackingIterator(const char* p, const char** cursor) : p_(p), cursor_(cursor) {}
  reference operator*() const { return *p_; }
  TrackingIterator& operator++() {
    ++p_;
    *cursor_ = p_;
    return *this;
  }
  TrackingIterator operator++(int) {
    auto copy = *this;
    ++*this;
    return copy;
  }
  bool operator==(const TrackingIterator& other) const { return p_ == other.p_; }

 private:
  const char* p_;
  const char** cursor_;
};

// The library's parse error text without its "[json.exception...] parse error at ...: " prefix.
inline std::string parse_error_text(const nlohmann::detail::exception& ex) {
  std::string what = ex.what();
  if (auto at = what.find(": "); at != std::string::npos && what.find("parse error") != std::string::npos)
    what = what.substr(at + 2);
  return what;
}

// The library's lexer takes a NUL byte for the end of its input, so it would read "1" + NUL + "x"
// as the text "1". No NUL is ever part of JSON (in a string it must be escaped), so the readers
// refuse the text at its first NUL whenever the library got that far: on success, or on an
// error at or after it. The text itself is searched once (memchr), keeping the readers linear.
inline constexpr std::string_view NUL_BYTE_ERROR = "syntax error while parsing value - invalid literal; last read: '<U+0000>'";

// The offset of the NUL that makes `text` not JSON when the library stopped at `stopped` (the
// offset of the byte where it stopped; the text's size when it read to the end), or npos.
inline size_t nul_stop(std::string_view text, size_t stopped) {
  size_t nul = text.find('\0');
  return nul != std::string_view::npos && nul <= stopped ? nul : std::string_view::npos;
}

}  // namespace quorvant::core::json_input
