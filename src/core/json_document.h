// A JSON text read with the place of every value kept and repeated keys kept as written, for
// readers of record formats that must report where a record is wrong and refuse repeated fields.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace quorvant::core {

struct JsonNode;

// An object member's name and the offset just past the name's closing quote.
struct JsonMemberName {
  std::string key;
  size_t end;
};

struct JsonNode {
  Json::value_t type = Json::value_t::null;
  size_t end = 0;                       // offset just past the value's last character
  Json scalar;                          // null, boolean, number or string: the value
  std::vector<JsonNode> children;       // array elements, or object member values in written order
  std::vector<JsonMemberName> names;    // objects: the name of each child, repeats included

  // The value as a Json; of repeated keys the last value is kept, at the first key's place.
  Json to_json() const;
};

class JsonDocument {
 public:
  // Parses `text` as one JSON value; only whitespace may follow it. One leading byte-order mark
  // is skipped; formats that allow more strip them first. Nesting past MAX_JSON_DEPTH is refused
  // ("recursion limit exceeded"); with DuplicateKeys::reject so is a key repeated in one object,
  // at any depth ("duplicate field `k`"). Errors: "<message> at line L, column C".
  static std::expected<JsonDocument, std::string> parse(std::string_view text,
                                                        DuplicateKeys duplicates = DuplicateKeys::keep_last);
  // A value already read (no text: where() is empty), for readers that take a Json.
  static JsonDocument of(const Json& value);

  const JsonNode& root() const { return root_; }
  // " at line L, column C" for the character that ends just before `end`; "" for a document
  // made of a value.
  std::string where(size_t end) const;

 private:
  bool has_text_ = false;
  std::string text_;
  JsonNode root_;
};

}  // namespace quorvant::core
