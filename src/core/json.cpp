#include "core/json.h"

#include <vector>

namespace quorvant::core {
namespace {

constexpr std::string_view BOM = "\xEF\xBB\xBF";

// A character iterator that publishes how far the parser has read, so the SAX handler
// can place its own errors.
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

class DomBuilder : public nlohmann::json_sax<Json> {
 public:
  DomBuilder(const char** cursor, DuplicateKeys duplicates) : cursor_(cursor), duplicates_(duplicates) {}

  bool null() override { return put(nullptr); }
  bool boolean(bool v) override { return put(v); }
  bool number_integer(number_integer_t v) override { return put(v); }
  bool number_unsigned(number_unsigned_t v) override { return put(v); }
  bool number_float(number_float_t v, const string_t&) override { return put(v); }
  bool string(string_t& v) override { return put(v); }
  bool binary(binary_t&) override { return fail("binary values are not JSON"); }

  bool start_object(std::size_t) override {
    Json* slot = place(Json::object());
    stack_.push_back(slot);
    return true;
  }
  bool key(string_t& k) override {
    Json& object = *stack_.back();
    if (object.contains(k)) {
      if (duplicates_ == DuplicateKeys::reject) return fail("duplicate field `" + k + "`");
      object.erase(k);
    }
    pending_key_ = k;
    return true;
  }
  bool end_object() override {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    Json* slot = place(Json::array());
    stack_.push_back(slot);
    return true;
  }
  bool end_array() override {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) override {
    // nlohmann's text is "[json.exception...] parse error at line L, column C: <what>"; keep <what>.
    std::string what = ex.what();
    if (auto at = what.find(": "); at != std::string::npos && what.find("parse error") != std::string::npos)
      what = what.substr(at + 2);
    error_ = what;
    error_offset_ = position > 0 ? position - 1 : 0;
    return false;
  }

  Json result;
  std::string error_;
  size_t error_offset_ = 0;
  bool failed_by_us_ = false;
  const char* fail_at_ = nullptr;

 private:
  bool put(Json v) {
    place(std::move(v));
    return true;
  }
  Json* place(Json v) {
    if (stack_.empty()) {
      result = std::move(v);
      return &result;
    }
    Json& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    auto [it, inserted] = parent.emplace(pending_key_, std::move(v));
    (void)inserted;
    return &it.value();
  }
  bool fail(std::string message) {
    error_ = std::move(message);
    failed_by_us_ = true;
    fail_at_ = *cursor_;
    return false;
  }

  const char** cursor_;
  DuplicateKeys duplicates_;
  std::vector<Json*> stack_;
  std::string pending_key_;
};

}  // namespace

TextPosition position_of(std::string_view text, size_t offset) {
  TextPosition pos{1, 1};
  for (size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++pos.line;
      pos.column = 1;
    } else {
      ++pos.column;
    }
  }
  return pos;
}

std::expected<Json, std::string> parse_json_strict(std::string_view text, std::string_view label,
                                                   JsonReadOptions options) {
  std::string_view body = text;
  size_t skipped = 0;
  if (body.starts_with(BOM)) {
    body.remove_prefix(BOM.size());
    skipped = BOM.size();
  }
  const char* cursor = body.data();
  DomBuilder builder(&cursor, options.duplicates);
  TrackingIterator first(body.data(), &cursor);
  TrackingIterator last(body.data() + body.size(), &cursor);
  bool ok = Json::sax_parse(first, last, &builder, nlohmann::detail::input_format_t::json, true, false);
  if (ok) return std::move(builder.result);

  size_t offset = builder.failed_by_us_ ? static_cast<size_t>(builder.fail_at_ - body.data()) : builder.error_offset_;
  if (builder.failed_by_us_ && offset > 0) --offset;  // point at the key's closing quote
  TextPosition pos = position_of(body, offset);
  (void)skipped;
  return std::unexpected(std::string(label) + ": " + builder.error_ + " at line " + std::to_string(pos.line) +
                         ", column " + std::to_string(pos.column));
}

std::string to_compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string to_pretty(const Json& value) { return value.dump(2, ' ', false, Json::error_handler_t::replace); }

}  // namespace quorvant::core
