/*
 * Parses JSON text into a Json value through the library's SAX events and writes values back in
 * compact, sorted or indented form. parse_json_strict feeds the text through iterators that share
 * a cursor with DomBuilder, so the builder knows how far the lexer has read when it refuses
 * something itself. DomBuilder places each value into the innermost open container and keeps a
 * stack of those containers. Failures end as an offset into the text, which position_of turns into
 * a line and column.
 */
#include "core/json.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>
#include <vector>

#include "core/json_input.h"
#include "core/json_members.h"
#include "core/text.h"

namespace quorvant::core {
namespace {

using json_input::TrackingIterator;

// A handler that returns false stops the parse; fail() also marks the error as the builder's own,
// since its place comes from the cursor and not from the library's position. The pointers in
// stack_ stay valid because values are added only to the innermost container, so no outer one
// grows while a child is open.
class DomBuilder : public nlohmann::json_sax<Json> {
 public:
  DomBuilder(const char** cursor, const JsonReadOptions& options)
      : cursor_(cursor), duplicates_(options.duplicates), repeated_(options.repeated), max_depth_(options.max_depth) {}

  bool null() override { return put(nullptr); }
  bool boolean(bool v) override { return put(v); }
  bool number_integer(number_integer_t v) override { return put(v); }
  bool number_unsigned(number_unsigned_t v) override { return put(v); }
  bool number_float(number_float_t v, const string_t&) override { return put(v); }
  bool string(string_t& v) override { return put(v); }
  bool binary(binary_t&) override { return fail("binary values are not JSON"); }

  bool start_object(std::size_t) override { return open(Json::object()); }
  bool key(string_t& k) override {
    OpenValue& object = stack_.back();
    // The key set belongs to this object alone, so the same key in a nested object is no repeat.
    if (repeats_member(object.value->get_ref<const Json::object_t&>(), object.keys, k)) {
      if (duplicates_ == DuplicateKeys::reject) return fail("duplicate field `" + k + "`");
      if (repeated_) repeated_->push_back({current_pointer(), k});
      object.repeats = true;
    }
    pending_key_ = k;
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) override {
    error_ = json_input::parse_error_text(ex);
    // The library counts the characters read, so the last of them sits one lower.
    error_offset_ = position > 0 ? position - 1 : 0;
    return false;
  }

  Json result;
  std::string error_;
  size_t error_offset_ = 0;
  bool failed_by_us_ = false;
  const char* fail_at_ = nullptr;

 private:
  bool open(Json container) {
    // With the default of 64, the 64th nested container still opens and the 65th is refused.
    if (max_depth_ != 0 && stack_.size() >= max_depth_) return fail("recursion limit exceeded");
    // Must precede place(): an array child's segment is the parent's size before the child is
    // added, which is its index.
    if (repeated_) segments_.push_back(child_segment());
    stack_.push_back({place(std::move(container))});
    return true;
  }
  // A repeated key's earlier members go only now, all at once: one by one, each would move the rest.
  bool close() {
    if (stack_.back().repeats) drop_repeated_members(stack_.back().value->get_ref<Json::object_t&>(), RepeatPlace::last);
    stack_.pop_back();
    if (repeated_) segments_.pop_back();
    return true;
  }
  // The last segment of the pointer of the container about to be opened: one per level, so the
  // bookkeeping stays linear in the text however deep it nests.
  std::string child_segment() const {
    if (stack_.empty()) return "";
    const Json& parent = *stack_.back().value;
    if (parent.is_array()) return "/" + std::to_string(parent.size());
    return "/" + json_pointer_segment(pending_key_);
  }
  // The pointer of the innermost open container, joined only when a repeated key needs it.
  std::string current_pointer() const {
    std::string pointer;
    // In {"a":[{"b":1,"b":2}]} the segments are "", "/a" and "/0", so the repeated b is reported
    // under /a/0.
    for (const auto& segment : segments_) pointer += segment;
    return pointer;
  }
  bool put(Json v) {
    place(std::move(v));
    return true;
  }
  Json* place(Json v) {
    if (stack_.empty()) {
      result = std::move(v);
      return &result;
    }
    Json& parent = *stack_.back().value;
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    auto& members = parent.get_ref<Json::object_t&>();
    // The key is used here before a nested object can overwrite pending_key_, so one field serves
    // all levels.
    members.emplace_back(pending_key_, std::move(v));
    return &members.back().second;
  }
  bool fail(std::string message) {
    error_ = std::move(message);
    failed_by_us_ = true;
    // One past the character just read: the closing quote of a key, or the bracket of a container
    // nested too deep.
    fail_at_ = *cursor_;
    return false;
  }

  const char** cursor_;
  DuplicateKeys duplicates_;
  std::vector<RepeatedKey>* repeated_;
  size_t max_depth_;
  // An open array or object; for objects, the keys read so far and whether one repeated.
  struct OpenValue {
    Json* value;
    std::unordered_set<std::string> keys = {};
    bool repeats = false;
  };

  std::vector<OpenValue> stack_;
  std::vector<std::string> segments_;  // parallel to stack_ while repeated keys are collected
  std::string pending_key_;
};

}  // namespace

std::string json_pointer_segment(std::string_view key) {
  std::string out;
  out.reserve(key.size());
  // A single pass keeps the escapes themselves from being escaped: a/b~c becomes a~1b~0c.
  for (char c : key) {
    if (c == '~') {
      out += "~0";
    } else if (c == '/') {
      out += "~1";
    } else {
      out += c;
    }
  }
  return out;
}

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
  if (body.starts_with(UTF8_BOM)) {
    body.remove_prefix(UTF8_BOM.size());
    skipped = UTF8_BOM.size();
  }
  const char* cursor = body.data();
  DomBuilder builder(&cursor, options);
  TrackingIterator first(body.data(), &cursor);
  TrackingIterator last(body.data() + body.size(), &cursor);
  bool ok = Json::sax_parse(first, last, &builder, nlohmann::detail::input_format_t::json, true, false);
  size_t offset = body.size();
  if (!ok) {
    offset = builder.failed_by_us_ ? static_cast<size_t>(builder.fail_at_ - body.data()) : builder.error_offset_;
    if (builder.failed_by_us_ && offset > 0) --offset;  // point at the key's closing quote
  }
  // The lexer takes a NUL byte for the end of input, so a parse can succeed with text left unread.
  // The check therefore comes before the success return, and its message replaces any other error.
  if (size_t nul = json_input::nul_stop(body, offset); nul != std::string_view::npos) {
    builder.error_ = json_input::NUL_BYTE_ERROR;
    offset = nul;
  } else if (ok) {
    return std::move(builder.result);
  }
  TextPosition pos = position_of(body, offset);
  (void)skipped;
  std::string prefix = label.empty() ? std::string() : std::string(label) + ": ";
  return std::unexpected(prefix + builder.error_ + " at line " + std::to_string(pos.line) +
                         ", column " + std::to_string(pos.column));
}

// Invalid UTF-8 is written as U+FFFD instead of throwing.
std::string to_compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::expected<std::string, std::string> to_compact_sorted(const Json& value) {
  try {
    // dump() without a handler is strict: it throws on invalid UTF-8, which becomes the error text
    // here.
    return with_sorted_keys(value).dump();
  } catch (const Json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

std::string to_pretty(const Json& value) { return value.dump(2, ' ', false, Json::error_handler_t::replace); }

Json finite_or_null(double number) { return std::isfinite(number) ? Json(number) : Json(nullptr); }

Json with_sorted_keys(const Json& value) {
  if (value.is_array()) {
    Json out = Json::array();
    for (const Json& item : value) out.push_back(with_sorted_keys(item));
    return out;
  }
  if (!value.is_object()) return value;
  // Sorting pointers avoids moving or copying whole subtrees while the order is worked out.
  std::vector<const Json::object_t::value_type*> members;
  members.reserve(value.size());
  for (const auto& member : value.get_ref<const Json::object_t&>()) members.push_back(&member);
  // std::string compares its bytes as unsigned char: byte order.
  std::sort(members.begin(), members.end(), [](auto* a, auto* b) { return a->first < b->first; });
  Json out = Json::object();
  for (const auto* member : members) append_member(out, member->first, with_sorted_keys(member->second));
  return out;
}

}  // namespace quorvant::core
