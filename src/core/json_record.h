// Reading named records (a file format's structs) from a JsonDocument the strict way: a listed
// member given twice is "duplicate field", members the record does not ask for are skipped
// whatever they hold, and every error names the record and where the reader stopped.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json_document.h"

namespace quorvant::core {

// One member value being read, with what its error messages need.
struct JsonField {
  const JsonDocument& doc;
  const JsonNode& value;
  std::string_view key;     // the member's name
  std::string_view record;  // the record's name, e.g. "struct Tweak"

  // "invalid type: <found>, expected <expected> in field `key` of <record> at line L, column C".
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
// Any value, null included; repeated keys inside keep the last value.
std::expected<Json, std::string> any(const JsonField& f);
std::expected<std::vector<std::string>, std::string> texts(const JsonField& f);
// An object of string values; a repeated key keeps the last value.
std::expected<std::map<std::string, std::string>, std::string> text_map(const JsonField& f);
}  // namespace json_read

// One JSON object read as a record. Members are read into the caller's variables; after the first
// failure further reads do nothing, and error() tells that failure.
class JsonRecord {
 public:
  // `node` must be an object: else "invalid type: <found>, expected <record> at line L, column C".
  static std::expected<JsonRecord, std::string> open(const JsonDocument& doc, const JsonNode& node, std::string record);

  // A required member: "missing field `key` in <record>" (placed at the object's end) when absent.
  template <class Read, class T>
  JsonRecord& required(std::string_view key, Read read, T& out) {
    if (const JsonNode* node = find(key)) {
      store(read(JsonField{*doc_, *node, key, record_}), out);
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
      if (store(read(JsonField{*doc_, *node, key, record_}), value)) out = std::move(value);
    }
    return *this;
  }

  // An optional member that may only be absent (`out` keeps its default); null goes to `read`,
  // which refuses it as a type error.
  template <class Read, class T>
  JsonRecord& absent_or(std::string_view key, Read read, T& out) {
    if (const JsonNode* node = find(key)) store(read(JsonField{*doc_, *node, key, record_}), out);
    return *this;
  }

  // The first failure of the reads so far.
  const std::optional<std::string>& error() const { return error_; }

  // The member named `key`, or nullptr when absent; "duplicate field `key` in <record>" when it
  // is given twice.
  std::expected<const JsonNode*, std::string> member(std::string_view key) const;

  // "missing field `key` in <record> at ..." placed at the object's end.
  std::string missing(std::string_view key) const;

 private:
  JsonRecord(const JsonDocument& doc, const JsonNode& node, std::string record)
      : doc_(&doc), node_(&node), record_(std::move(record)) {}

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

  const JsonDocument* doc_;
  const JsonNode* node_;
  std::string record_;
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
    auto item = read_element(f.doc, element);
    if (!item) return std::unexpected(item.error());
    out.push_back(std::move(*item));
  }
  return out;
}

}  // namespace quorvant::core
