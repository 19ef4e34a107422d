/*
 * Reads typed values out of a parsed JSON tree and words the errors for values that do not fit.
 * JsonRecord looks a member up by name and wraps its node in a JsonField; a json_read function
 * turns that into a value or a message, and the field goes back to its record to have the message
 * placed. The record holds pointers to the document and the node, not copies, so both must outlive
 * it. Its error_ keeps the first failure, after which find() gives nullptr and later reads leave
 * that message alone.
 */
#include "core/json_record.h"
#include "core/try.h"

#include <limits>

namespace quorvant::core {
namespace {

// A member nested in `f` (an element of a list or a value of a map), reported under f's name.
JsonField nested(const JsonField& f, const JsonNode& value) { return JsonField{f.doc, value, f.key, f.record, f.in}; }

// An empty path means the top of the tree, where the message stands alone without a leading ": ".
std::string prefixed(const std::string& path, std::string_view message) {
  return path.empty() ? std::string(message) : path + ": " + std::string(message);
}

}  // namespace

std::string describe_json(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "boolean `" + v.dump() + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case Json::value_t::number_float: return "floating point `" + v.dump() + "`";
    // With the default handler dump() throws on a string that is not valid UTF-8; replace puts
    // U+FFFD there, so describing a bad value cannot itself fail that way.
    case Json::value_t::string: return "string " + v.dump(-1, ' ', false, Json::error_handler_t::replace);
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

// Arrays and objects keep their contents in children and leave scalar null, so they must be named
// from the node's own type; going by scalar would call them "null".
std::string describe_json(const JsonNode& value) {
  switch (value.type) {
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return describe_json(value.scalar);
  }
}

namespace {

std::string type_text(const std::string& found, std::string_view expected) {
  return "invalid type: " + found + ", expected " + std::string(expected);
}

std::string value_text(const std::string& found, std::string_view expected) {
  return "invalid value: " + found + ", expected " + std::string(expected);
}

}  // namespace

std::string invalid_type(const Json& found, std::string_view expected) { return type_text(describe_json(found), expected); }
std::string invalid_type(const JsonNode& found, std::string_view expected) {
  return type_text(describe_json(found), expected);
}
std::string invalid_value(const Json& found, std::string_view expected) {
  return value_text(describe_json(found), expected);
}
std::string invalid_value(const JsonNode& found, std::string_view expected) {
  return value_text(describe_json(found), expected);
}

std::string missing_field(std::string_view key) { return "missing field `" + std::string(key) + "`"; }

std::string duplicate_field(std::string_view key) { return "duplicate field `" + std::string(key) + "`"; }

std::string JsonField::type_error(std::string_view expected) const {
  return in.field_message(key, value, invalid_type(value, expected));
}

std::string JsonField::value_error(std::string_view expected) const {
  return in.field_message(key, value, invalid_value(value, expected));
}

namespace json_read {

std::expected<std::string, std::string> text(const JsonField& f) {
  // The type is checked before get(), which throws on a mismatch instead of returning an error.
  if (f.value.type != Json::value_t::string) return std::unexpected(f.type_error("a string"));
  return f.value.scalar.get<std::string>();
}

std::expected<bool, std::string> boolean(const JsonField& f) {
  if (f.value.type != Json::value_t::boolean) return std::unexpected(f.type_error("a boolean"));
  return f.value.scalar.get<bool>();
}

// The two integer forms are range-checked apart: 4294967295 passes, while 4294967296 and a signed
// -1 are value errors. Anything that is not an integer is a type error.
std::expected<std::uint32_t, std::string> u32(const JsonField& f) {
  if (f.value.type == Json::value_t::number_unsigned) {
    auto v = f.value.scalar.get<std::uint64_t>();
    if (v <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(v);
    return std::unexpected(f.value_error("u32"));
  }
  // A value built in the program may hold a non-negative integer in the signed form.
  if (f.value.type == Json::value_t::number_integer) {
    auto v = f.value.scalar.get<std::int64_t>();
    if (v >= 0 && v <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(v);
    return std::unexpected(f.value_error("u32"));
  }
  return std::unexpected(f.type_error("u32"));
}

std::expected<std::int32_t, std::string> i32(const JsonField& f) {
  if (f.value.type == Json::value_t::number_unsigned) {
    auto v = f.value.scalar.get<std::uint64_t>();
    // The limit is widened to the unsigned type so that both sides compare as uint64: 2147483647
    // passes and 2147483648 is refused before the narrowing cast.
    if (v <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return static_cast<std::int32_t>(v);
    return std::unexpected(f.value_error("i32"));
  }
  // Negative numbers arrive in this form, so both bounds matter: -2147483648 passes, -2147483649
  // is a value error.
  if (f.value.type == Json::value_t::number_integer) {
    auto v = f.value.scalar.get<std::int64_t>();
    if (v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max())
      return static_cast<std::int32_t>(v);
    return std::unexpected(f.value_error("i32"));
  }
  return std::unexpected(f.type_error("i32"));
}

std::expected<std::uint64_t, std::string> u64(const JsonField& f) {
  if (f.value.type == Json::value_t::number_unsigned) return f.value.scalar.get<std::uint64_t>();
  if (f.value.type == Json::value_t::number_integer) {
    auto v = f.value.scalar.get<std::int64_t>();
    if (v >= 0) return static_cast<std::uint64_t>(v);
    return std::unexpected(f.value_error("u64"));
  }
  return std::unexpected(f.type_error("u64"));
}

// Integers are accepted too and converted; above 2^53 in magnitude they may be rounded to the
// nearest double.
std::expected<double, std::string> number(const JsonField& f) {
  if (!f.value.scalar.is_number()) return std::unexpected(f.type_error("f64"));
  return f.value.scalar.get<double>();
}

std::expected<Json, std::string> any(const JsonField& f) { return f.value.to_json(); }

// An element that is not a string is reported under the list's own name, but with the element's
// offset, because nested() swaps only the value.
std::expected<std::vector<std::string>, std::string> texts(const JsonField& f) {
  return read_list(f, [&f](const JsonDocument&, const JsonNode& element) { return text(nested(f, element)); });
}

std::expected<std::map<std::string, std::string>, std::string> text_map(const JsonField& f) {
  if (f.value.type != Json::value_t::object) return std::unexpected(f.type_error("a map"));
  std::map<std::string, std::string> out;
  for (size_t i = 0; i < f.value.children.size(); ++i) {
    // names and children run in parallel, so index i pairs a key with its value. Assigning through
    // operator[] lets a later repeat overwrite an earlier one, yet every occurrence is read: a
    // non-string value fails the map even if a later repeat would replace it.
    out[f.value.names[i].key] = TRY(text(nested(f, f.value.children[i])));
  }
  return out;
}

}  // namespace json_read

std::expected<JsonRecord, std::string> JsonRecord::open(const JsonDocument& doc, const JsonNode& node, std::string record,
                                                       RecordPlace place) {
  // record is moved from here, so the message below has to take the name from r.record_.
  JsonRecord r(doc, node, place, std::move(record));
  if (node.type != Json::value_t::object)
    return std::unexpected(invalid_type(node, r.record_) + doc.where(node.end));
  return r;
}

JsonRecord JsonRecord::at_path(const JsonDocument& doc, const JsonNode& node, std::string path, std::string record) {
  JsonRecord r(doc, node, RecordPlace::path, std::move(record));
  // The path must be set before fail(), which puts it in front of the message.
  r.path_ = std::move(path);
  if (node.type != Json::value_t::object) r.fail(invalid_type(node, r.record_));
  return r;
}

JsonRecord JsonRecord::argument(const JsonDocument& doc, const JsonNode& node, std::string record,
                                std::vector<std::string_view> fields) {
  JsonRecord r(doc, node, RecordPlace::argument, std::move(record));
  // Only views are stored, so the characters of the field names must outlive the record. They are
  // set before length_message(), which counts them.
  r.fields_ = std::move(fields);
  if (node.type == Json::value_t::array) {
    if (node.children.size() > r.fields_.size()) r.fail(r.length_message());
  } else if (node.type != Json::value_t::object) {
    r.fail(invalid_type(node, r.record_));
  }
  return r;
}

// For an array record the position in fields_ stands for the name: with fields "a" and "b", the
// array [7] gives 7 for "a" and nullptr for "b".
std::expected<const JsonNode*, std::string> JsonRecord::member(std::string_view key) const {
  if (node_->type == Json::value_t::array) {
    for (size_t i = 0; i < fields_.size() && i < node_->children.size(); ++i)
      if (fields_[i] == key) return &node_->children[i];
    return nullptr;
  }
  const JsonNode* found = nullptr;
  for (size_t i = 0; i < node_->names.size(); ++i) {
    if (node_->names[i].key != key) continue;
    // The scan goes on after a match to catch a repeat, and the error points at the second name,
    // not at its value. Repeats of a key that is not asked for go unnoticed.
    if (found) return std::unexpected(placed(duplicate_field(key), node_->names[i].end));
    found = &node_->children[i];
  }
  return found;
}

std::string JsonRecord::missing(std::string_view key) const {
  // An array has no names to miss, so a short one is reported by its length: one element for two
  // fields gives "invalid length 1, expected <record> with 2 elements".
  if (node_->type == Json::value_t::array) return length_message();
  return placed(missing_field(key), node_->end);
}

std::string JsonRecord::length_message() const {
  return "invalid length " + std::to_string(node_->children.size()) + ", expected " + record_ + " with " +
         std::to_string(fields_.size()) + " elements";
}

// Places a message about the record as a whole. Only file and text use end; path and argument
// ignore it.
std::string JsonRecord::placed(std::string_view message, size_t end) const {
  switch (place_) {
    case RecordPlace::file: return std::string(message) + " in " + record_ + doc_->where(end);
    case RecordPlace::text: return std::string(message) + doc_->where(end);
    case RecordPlace::path: return prefixed(path_, message);
    case RecordPlace::argument: break;
  }
  return std::string(message);
}

// Places a message about one member, at the end of its value. With path "profiles[0]" and key
// "fan" the text starts "profiles[0].fan: ".
std::string JsonRecord::field_message(std::string_view key, const JsonNode& found, std::string_view message) const {
  switch (place_) {
    case RecordPlace::file:
      return std::string(message) + " in field `" + std::string(key) + "` of " + record_ + doc_->where(found.end);
    case RecordPlace::text: return std::string(message) + doc_->where(found.end);
    case RecordPlace::path: return path_of(key) + ": " + std::string(message);
    case RecordPlace::argument: break;
  }
  return std::string(message);
}

std::string JsonRecord::path_of(std::string_view key) const {
  return path_.empty() ? std::string(key) : path_ + "." + std::string(key);
}

// For path "settings", key "fan" and index 2 this gives "settings.fan[2]".
std::string JsonRecord::path_of(std::string_view key, size_t index) const {
  return path_of(key) + "[" + std::to_string(index) + "]";
}

void JsonRecord::fail(std::string_view message) {
  if (!error_) error_ = placed(message, node_->end);
}

void JsonRecord::fail_at(std::string_view key, std::string_view message) {
  if (error_) return;
  auto node = member(key);
  // The lookup can fail on a repeated key or find nothing; either way there is no single value to
  // point at, so the caller's message is placed on the record instead.
  error_ = node && *node ? field_message(key, **node, message) : placed(message, node_->end);
}

// The nested record has already placed its message, so it is kept as it is; placing it again would
// give two locations.
void JsonRecord::adopt(std::string nested_error) {
  if (!error_) error_ = std::move(nested_error);
}

const JsonNode* JsonRecord::container(std::string_view key, Json::value_t type, bool needed, bool null_is_absent) {
  const JsonNode* node = find(key);
  if (!node) {
    // find() also gives nullptr after an earlier failure or for a repeated key, and has then left
    // error_ set; the check keeps "missing field" from replacing that message.
    if (needed && !error_) error_ = missing(key);
    return nullptr;
  }
  if (null_is_absent && node->type == Json::value_t::null) return nullptr;
  if (node->type == type) return node;
  // Assigning without a check loses nothing, since find() returns a node only while error_ is
  // empty. A null that does not count as absent ends here as a type error.
  error_ = field(key, *node).type_error(type == Json::value_t::array ? "a sequence" : "a map");
  return nullptr;
}

const JsonNode* JsonRecord::array(std::string_view key) { return container(key, Json::value_t::array, true, false); }
const JsonNode* JsonRecord::object(std::string_view key) { return container(key, Json::value_t::object, true, false); }
const JsonNode* JsonRecord::optional_array(std::string_view key) {
  return container(key, Json::value_t::array, false, false);
}
const JsonNode* JsonRecord::optional_object(std::string_view key) {
  return container(key, Json::value_t::object, false, true);
}

}  // namespace quorvant::core
