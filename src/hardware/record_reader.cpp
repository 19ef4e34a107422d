/*
 * Turns the members of one JSON object into typed values and keeps the first failure as a message
 * with its path. The getters go through one lookup that finds nothing once a failure is recorded,
 * which is why callers may read on and check at the end. Required getters report a missing key,
 * while the others return nothing or the fallback. Numbers are range-checked before they are
 * narrowed.
 */
#include "hardware/record_reader.h"

#include <limits>

#include "core/json.h"
#include "shell/command.h"

namespace quorvant::hardware {
namespace {

const Json& empty_object() {
  static const Json empty = Json::object();
  return empty;
}

std::optional<std::int64_t> as_integer(const Json& v) {
  // Unsigned values are tested first because is_number_integer is true for them as well.
  // 9223372036854775808 is one above the int64 maximum and would turn negative in the conversion,
  // so it gives nothing.
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return std::nullopt;
}

}  // namespace

std::string invalid_type(const Json& found, std::string_view expected) {
  return shell::CommandArgs::type_message(found, expected);
}

// Only a reference to `object` is kept: the caller's JSON must outlive the reader and the pointers
// it hands out.
RecordReader::RecordReader(const Json& object, std::string path, std::string_view record)
    : object_(object.is_object() ? object : empty_object()), path_(std::move(path)) {
  if (!object.is_object()) fail(invalid_type(object, record));
}

std::string RecordReader::path_of(std::string_view key) const {
  return path_.empty() ? std::string(key) : path_ + "." + std::string(key);
}

std::string RecordReader::path_of(std::string_view key, size_t index) const {
  return path_of(key) + "[" + std::to_string(index) + "]";
}

void RecordReader::fail(std::string message) {
  if (error_) return;
  // For the path "hardware[0]" a missing key gives "hardware[0]: missing field `name`"; here the
  // message itself names the key.
  error_ = path_.empty() ? std::move(message) : path_ + ": " + message;
}

void RecordReader::fail_at(std::string_view key, std::string_view message) {
  if (error_) return;
  // The key joins the path here, as in "hardware[0].name: ...".
  error_ = path_of(key) + ": " + std::string(message);
}

void RecordReader::adopt(std::string nested_error) {
  // No path is put in front, because the nested reader has already written the full one.
  if (!error_) error_ = std::move(nested_error);
}

const Json* RecordReader::find(std::string_view key) {
  // A null result means either an absent key or an earlier failure; the getters need not tell them
  // apart, since a failure is never overwritten.
  if (error_) return nullptr;
  auto it = object_.find(std::string(key));
  return it == object_.end() ? nullptr : &*it;
}

const Json* RecordReader::need(std::string_view key) {
  if (error_) return nullptr;
  const Json* v = find(key);
  if (!v) fail("missing field `" + std::string(key) + "`");
  return v;
}

bool RecordReader::boolean(std::string_view key) {
  const Json* v = need(key);
  if (!v) return false;
  // The comma expression records the failure and then returns a neutral value, which must not be
  // used before the reader has been checked.
  if (!v->is_boolean()) return fail_at(key, invalid_type(*v, "a boolean")), false;
  return v->get<bool>();
}

bool RecordReader::boolean_or(std::string_view key, bool fallback) {
  const Json* v = find(key);
  if (!v) return fallback;
  // A null is present but not a boolean, so it fails here instead of giving the fallback.
  if (!v->is_boolean()) return fail_at(key, invalid_type(*v, "a boolean")), fallback;
  return v->get<bool>();
}

std::string RecordReader::text(std::string_view key) {
  const Json* v = need(key);
  if (!v) return {};
  if (!v->is_string()) return fail_at(key, invalid_type(*v, "a string")), std::string();
  return v->get<std::string>();
}

std::string RecordReader::text_or(std::string_view key, std::string fallback) {
  const Json* v = find(key);
  if (!v) return fallback;
  if (!v->is_string()) return fail_at(key, invalid_type(*v, "a string")), fallback;
  return v->get<std::string>();
}

std::optional<std::string> RecordReader::optional_text(std::string_view key) {
  const Json* v = find(key);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_string()) return fail_at(key, invalid_type(*v, "a string")), std::nullopt;
  return v->get<std::string>();
}

double RecordReader::number_or(std::string_view key, double fallback) {
  const Json* v = find(key);
  if (!v) return fallback;
  // Whole numbers pass too: 3 is read as 3.0.
  if (!v->is_number()) return fail_at(key, invalid_type(*v, "f64")), fallback;
  return v->get<double>();
}

std::optional<double> RecordReader::optional_number(std::string_view key) {
  const Json* v = find(key);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_number()) return fail_at(key, invalid_type(*v, "f64")), std::nullopt;
  return v->get<double>();
}

std::int32_t RecordReader::i32(std::string_view key) {
  const Json* v = need(key);
  if (!v) return 0;
  auto n = as_integer(*v);
  if (!n) return fail_at(key, invalid_type(*v, "i32")), 0;
  // The value is compared as 64 bits, before the cast could cut it: 3000000000 is reported as out
  // of range.
  if (*n < std::numeric_limits<std::int32_t>::min() || *n > std::numeric_limits<std::int32_t>::max())
    return fail_at(key, "invalid value: integer `" + v->dump() + "`, expected i32"), 0;
  return static_cast<std::int32_t>(*n);
}

std::uint32_t RecordReader::u32(std::string_view key) {
  const Json* v = need(key);
  if (!v) return 0;
  auto n = as_integer(*v);
  if (n && *n >= 0 && *n <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(*n);
  // Integers outside the range, such as -1 or 4294967296, get the value message; 1.5 or a string
  // falls through to the type message.
  if (v->is_number_integer()) return fail_at(key, "invalid value: integer `" + v->dump() + "`, expected u32"), 0;
  return fail_at(key, invalid_type(*v, "u32")), 0;
}

std::optional<std::uint32_t> RecordReader::optional_u32(std::string_view key) {
  const Json* v = find(key);
  if (!v || v->is_null()) return std::nullopt;
  std::uint32_t n = u32(key);
  // u32 returns 0 on failure, and 0 is also a valid value, so the error decides.
  if (error_) return std::nullopt;
  return n;
}

const Json* RecordReader::array(std::string_view key) {
  const Json* v = need(key);
  if (v && !v->is_array()) return fail_at(key, invalid_type(*v, "a sequence")), nullptr;
  return v;
}

const Json* RecordReader::object(std::string_view key) {
  const Json* v = need(key);
  if (v && !v->is_object()) return fail_at(key, invalid_type(*v, "a map")), nullptr;
  return v;
}

const Json* RecordReader::optional_array(std::string_view key) {
  const Json* v = find(key);
  // Unlike optional_object, a null here is a failure, not an absent key.
  if (v && !v->is_array()) return fail_at(key, invalid_type(*v, "a sequence")), nullptr;
  return v;
}

const Json* RecordReader::optional_object(std::string_view key) {
  const Json* v = find(key);
  if (!v || v->is_null()) return nullptr;
  if (!v->is_object()) return fail_at(key, invalid_type(*v, "a map")), nullptr;
  return v;
}

}  // namespace quorvant::hardware
