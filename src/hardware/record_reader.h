// Reading the hardware layer's JSON records strictly: a required field that is missing, or a
// value of the wrong type, is an error naming the field; keys a record does not name are
// ignored. (A key given twice is refused earlier, by the strict parser.)
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json_fwd.h"

namespace quorvant::hardware {

// Reads the fields of one JSON object. The first failure is kept; every later getter then
// returns an empty value, so a record is read field after field and checked once at the end.
class RecordReader {
 public:
  // `path` names the object in messages ("hardware[0]"); empty for the top level.
  // An `object` that is not a JSON object is itself the failure.
  RecordReader(const Json& object, std::string path, std::string_view record);

  explicit operator bool() const { return !error_; }
  // "<path>: <message>", or the message alone at the top level.
  const std::string& error() const { return *error_; }

  bool boolean(std::string_view key);                             // required
  bool boolean_or(std::string_view key, bool fallback);           // absent: fallback
  std::string text(std::string_view key);                         // required
  std::string text_or(std::string_view key, std::string fallback);
  std::optional<std::string> optional_text(std::string_view key);  // absent or null: nothing
  double number_or(std::string_view key, double fallback);
  std::optional<double> optional_number(std::string_view key);
  std::int32_t i32(std::string_view key);
  std::uint32_t u32(std::string_view key);
  std::optional<std::uint32_t> optional_u32(std::string_view key);
  // The value of a required key that must be an array / object; nullptr after a failure.
  const Json* array(std::string_view key);
  const Json* object(std::string_view key);
  // An optional array; nullptr when absent (then check operator bool for a failure).
  const Json* optional_array(std::string_view key);
  const Json* optional_object(std::string_view key);  // absent or null: nullptr

  // The path of a field or element below this object, for nested readers.
  std::string path_of(std::string_view key) const;
  std::string path_of(std::string_view key, size_t index) const;
  // Records a failure found by the caller: at this object, at one of its fields, or a nested
  // record's complete message (which already names its path).
  void fail(std::string message);
  void fail_at(std::string_view key, std::string_view message);
  void adopt(std::string nested_error);

 private:
  const Json* find(std::string_view key);
  const Json* need(std::string_view key);

  const Json& object_;
  std::string path_;
  std::optional<std::string> error_;
};

// "invalid type: <what the value is>, expected <expected>".
std::string invalid_type(const Json& found, std::string_view expected);

}  // namespace quorvant::hardware
