// The one reader of named records (a file format's structs, a command argument's record, a
// device's or a settings value's JSON), with every message it gives made here:
//   "missing field `k`", "duplicate field `k`", "invalid type: <found>, expected <what>",
//   "invalid value: <found>, expected <what>", "invalid length N, expected <record> with M elements".
// Members the record does not ask for are skipped whatever they hold. Where the record is decides
// how a message is placed (RecordPlace).
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json_document.h"
#include "core/try.h"

namespace quorvant::core {

class JsonRecord;

// How a value is named in messages: "null", "boolean `true`", "integer `5`", "floating point
// `1.5`", "string \"x\"", "sequence", "map".
std::string describe_json(const Json& value);
std::string describe_json(const JsonNode& value);
// "invalid type: <found>, expected <expected>".
std::string invalid_type(const Json& found, std::string_view expected);
std::string invalid_type(const JsonNode& found, std::string_view expected);
// "invalid value: <found>, expected <expected>" (an integer outside the type's range, ...).
std::string invalid_value(const Json& found, std::string_view expected);
std::string invalid_value(const JsonNode& found, std::string_view expected);
// "missing field `key`".
std::string missing_field(std::string_view key);
// "duplicate field `key`".
std::string duplicate_field(std::string_view key);

// One member value being read, with what its error messages need.
struct JsonField {
  const JsonDocument& doc;
  const JsonNode& value;
  std::string_view key;     // the member's name
  std::string_view record;  // the record's name, e.g. "struct Tweak"
  const JsonRecord& in;     // the record it belongs to, which places the messages

  // "invalid type: <found>, expected <expected>", placed as the record places field errors (in a
  // file: "... in field `key` of <record> at line L, column C").
  std::string type_error(std::string_view expected) const;
  // The same with "invalid value: ".
  std::string value_error(std::string_view expected) const;
};

// Readers of one member value; each returns the value or a complete message.
namespace json_read {
std::expected<std::string, std::string> text(const JsonField& f);
std::expected<bool, std::string> boolean(const JsonField& f);
// Integers only: a fraction or an exponent is a type error, a number out of range a value error.
std::expected<std::uint32_t, std::string> u32(const JsonField& f);
std::expected<std::int32_t, std::string> i32(const JsonField& f);
std::expected<std::uint64_t, std::string> u64(const JsonField& f);
// Any number, as f64.
std::expected<double, std::string> number(const JsonField& f);
// Any value, null included; repeated keys inside keep the last value.
std::expected<Json, std::string> any(const JsonField& f);
std::expected<std::vector<std::string>, std::string> texts(const JsonField& f);
// An object of string values; a repeated key keeps the last value.
std::expected<std::map<std::string, std::string>, std::string> text_map(const JsonField& f);
}  // namespace json_read

// How a record's messages say where it is.
enum class RecordPlace {
  file,      // "... in <record> at line L, column C"; field errors "... in field `k` of <record> at ..."
  path,      // "<path>: ..." (nothing at the top); field errors "<path>.<k>: ..."
  argument,  // the bare message; the record may also be an array of its fields in declaration order
  text,      // "... at line L, column C", naming neither record nor field, as a signed file's reader says
};

// What a member reader (json_read::text, ...) gives when it succeeds.
template <class Read>
using ReadValue = typename std::invoke_result_t<Read, const JsonField&>::value_type;

// One JSON object read as a record. Members are read into the caller's variables; after the first
// failure further reads do nothing, and error() tells that failure. Not thread-safe; `doc` must
// outlive it.
class JsonRecord {
 public:
  // A record in a file, placed as `place` (file or text) says. `node` must be an object: else
  // "invalid type: <found>, expected <record> at line L, column C".
  static std::expected<JsonRecord, std::string> open(const JsonDocument& doc, const JsonNode& node, std::string record,
                                                     RecordPlace place = RecordPlace::file);
  // A record at `path` in a tree of values ("" at the top, "profiles[0]", "settings.fan"). A node
  // that is not an object is the record's first failure.
  static JsonRecord at_path(const JsonDocument& doc, const JsonNode& node, std::string path, std::string record);
  // A command argument's record: an object, or an array of the values of `fields` (all of them,
  // in declaration order; a shorter array lacks the last ones). Anything else, or a longer array,
  // is the record's first failure.
  static JsonRecord argument(const JsonDocument& doc, const JsonNode& node, std::string record,
                             std::vector<std::string_view> fields);

  // A required member: "missing field `key`" (placed) when absent.
  template <class Read, class T>
  JsonRecord& required(std::string_view key, Read read, T& out) {
    if (const JsonNode* node = find(key)) {
      store(read(field(key, *node)), out);
    } else if (!error_) {
      error_ = missing(key);
    }
    return *this;
  }

  // An optional member: absent and null both leave `out` empty.
  template <class Read, class T>
  JsonRecord& optional(std::string_view key, Read read, std::optional<T>& out) {
    const JsonNode* node = find(key);
    if (node && node->type != Json::value_t::null) {
      T value{};
      if (store(read(field(key, *node)), value)) out = std::move(value);
    }
    return *this;
  }

  // An optional member that may only be absent (`out` keeps its default); null goes to `read`,
  // which refuses it as a type error.
  template <class Read, class T>
  JsonRecord& absent_or(std::string_view key, Read read, T& out) {
    if (const JsonNode* node = find(key)) store(read(field(key, *node)), out);
    return *this;
  }

  // Single members by value, for records read field after field and checked once at the end
  // (a failed read gives the type's empty value).
  std::string text(std::string_view key) { return get(key, json_read::text); }
  std::string text_or(std::string_view key, std::string fallback) { return get_or(key, json_read::text, std::move(fallback)); }
  std::optional<std::string> optional_text(std::string_view key) { return get_optional(key, json_read::text); }
  bool boolean(std::string_view key) { return get(key, json_read::boolean); }
  bool boolean_or(std::string_view key, bool fallback) { return get_or(key, json_read::boolean, fallback); }
  double number_or(std::string_view key, double fallback) { return get_or(key, json_read::number, fallback); }
  std::optional<double> optional_number(std::string_view key) { return get_optional(key, json_read::number); }
  std::int32_t i32(std::string_view key) { return get(key, json_read::i32); }
  std::uint32_t u32(std::string_view key) { return get(key, json_read::u32); }
  std::optional<std::uint32_t> optional_u32(std::string_view key) { return get_optional(key, json_read::u32); }
  // A required array / object member; nullptr when absent or after a failure.
  const JsonNode* array(std::string_view key);
  const JsonNode* object(std::string_view key);
  // An optional array (absent: nullptr; null is a type error) / object (absent or null: nullptr).
  const JsonNode* optional_array(std::string_view key);
  const JsonNode* optional_object(std::string_view key);

  explicit operator bool() const { return !error_; }
  // The first failure of the reads so far.
  const std::optional<std::string>& error() const { return error_; }

  // The member named `key`, or nullptr when absent; "duplicate field `key`" (placed) when it is
  // given twice.
  std::expected<const JsonNode*, std::string> member(std::string_view key) const;

  // "missing field `key`" placed at the object's end (for an array record: its length message).
  std::string missing(std::string_view key) const;

  // The path of a member or of one element of a member, for nested records at a path.
  std::string path_of(std::string_view key) const;
  std::string path_of(std::string_view key, size_t index) const;
  // Records a failure the caller found: of the record, of its member `key`, or a nested record's
  // complete message. Only the first failure is kept.
  void fail(std::string_view message);
  void fail_at(std::string_view key, std::string_view message);
  void adopt(std::string nested_error);

  // `message` about the member `key` whose value is `found`, placed as this record places them.
  std::string field_message(std::string_view key, const JsonNode& found, std::string_view message) const;

 private:
  JsonRecord(const JsonDocument& doc, const JsonNode& node, RecordPlace place, std::string record)
      : doc_(&doc), node_(&node), place_(place), record_(std::move(record)) {}

  JsonField field(std::string_view key, const JsonNode& node) const {
    return JsonField{*doc_, node, key, record_, *this};
  }
  // The member for a read, or nullptr when absent or when an earlier read failed.
  const JsonNode* find(std::string_view key) {
    if (error_) return nullptr;
    auto node = member(key);
    if (!node) error_ = node.error();
    return node ? *node : nullptr;
  }
  template <class V, class T>
  bool store(std::expected<V, std::string> value, T& out) {
    if (!value) {
      error_ = std::move(value.error());
      return false;
    }
    out = std::move(*value);
    return true;
  }
  template <class Read>
  ReadValue<Read> get(std::string_view key, Read read) {
    ReadValue<Read> out{};
    required(key, read, out);
    return out;
  }
  template <class Read, class T>
  T get_or(std::string_view key, Read read, T fallback) {
    absent_or(key, read, fallback);
    return fallback;
  }
  template <class Read>
  std::optional<ReadValue<Read>> get_optional(std::string_view key, Read read) {
    std::optional<ReadValue<Read>> out;
    optional(key, read, out);
    return out;
  }
  const JsonNode* container(std::string_view key, Json::value_t type, bool needed, bool null_is_absent);
  std::string placed(std::string_view message, size_t end) const;
  std::string length_message() const;

  const JsonDocument* doc_;
  const JsonNode* node_;
  RecordPlace place_;
  std::string record_;
  std::string path_;                     // RecordPlace::path
  std::vector<std::string_view> fields_;  // RecordPlace::argument, for the array form
  std::optional<std::string> error_;
};

// Reads an array member element by element with `read_element(doc, node)`; one bad element fails all.
template <class ReadElement>
auto read_list(const JsonField& f, ReadElement read_element)
    -> std::expected<std::vector<typename decltype(read_element(f.doc, f.value))::value_type>, std::string> {
  using T = typename decltype(read_element(f.doc, f.value))::value_type;
  if (f.value.type != Json::value_t::array) return std::unexpected(f.type_error("a sequence"));
  std::vector<T> out;
  out.reserve(f.value.children.size());
  for (const auto& element : f.value.children) {
    out.push_back(TRY(read_element(f.doc, element)));
  }
  return out;
}

}  // namespace quorvant::core
