// Internal to core's JSON readers: the character input for the library's event parser that tells
// how far the parser has read, so the readers can place their own errors.
#pragma once

#include <cstddef>
#include <iterator>
#include <string>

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

}  // namespace quorvant::core::json_input
