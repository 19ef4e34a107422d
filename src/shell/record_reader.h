// Reads a named record argument (FanConfig, Program, ImageArgs, ...) given either as a JSON object
// or as a JSON array of its field values in declaration order, with the reader's messages:
// "missing field `f`", "invalid length N, expected struct R with M elements" and the type
// messages of shell/json_arg.h. Keys the record does not know are ignored. (Keys given twice
// are refused before the record is read, by CommandArgs.)
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "shell/json_arg.h"

namespace quorvant::shell {

class RecordReader {
 public:
  // `record` is the name in messages ("ImageArgs"); `fields` are all field names in declaration order.
  RecordReader(const Json& value, std::string_view record, std::vector<std::string_view> fields);

  // The array form's length error, or the type error for a value that is neither object nor array.
  std::optional<std::string> shape_error() const;

  // A field that must be present (null is a type error).
  template <class T>
  std::expected<T, std::string> required(std::string_view field) const {
    const Json* v = find(field);
    if (!v) return std::unexpected(missing(field));
    return json_arg<T>(*v);
  }

  // A field that takes `fallback` when absent (null is still a type error).
  template <class T>
  std::expected<T, std::string> or_default(std::string_view field, T fallback) const {
    const Json* v = find(field);
    if (!v) return fallback;
    return json_arg<T>(*v);
  }

  // A field where absent and null both mean nothing.
  template <class T>
  std::expected<std::optional<T>, std::string> optional(std::string_view field) const {
    const Json* v = find(field);
    if (!v || v->is_null()) return std::optional<T>{};
    auto value = json_arg<T>(*v);
    if (!value) return std::unexpected(value.error());
    return std::optional<T>(std::move(*value));
  }

  // The raw value of a field (a nested record, for instance), or nullptr when absent.
  const Json* find(std::string_view field) const;
  // The message for a required field that is absent.
  std::string missing(std::string_view field) const;

 private:
  const Json& value_;
  std::string record_;
  std::vector<std::string_view> fields_;
};

}  // namespace quorvant::shell
