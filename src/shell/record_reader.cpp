/*
 * Looks up a record's fields by name in a JSON value that is either an object or an array; in an
 * array, a name's position in the field list is its index. shape_error belongs before the lookups,
 * since find treats any other kind of value as an absent field and counts on the array being no
 * longer than the field list. The reader keeps a reference to the value, which must outlive it.
 */
#include "shell/record_reader.h"

#include <algorithm>

namespace quorvant::shell {

RecordReader::RecordReader(const Json& value, std::string_view record, std::vector<std::string_view> fields)
    : value_(value), record_(record), fields_(std::move(fields)) {}

std::optional<std::string> RecordReader::shape_error() const {
  if (value_.is_object()) return std::nullopt;
  if (!value_.is_array()) return invalid_type(value_, "struct " + record_);
  if (value_.size() > fields_.size())
    return "invalid length " + std::to_string(value_.size()) + ", expected struct " + record_ + " with " +
           std::to_string(fields_.size()) + " elements";
  return std::nullopt;
}

const Json* RecordReader::find(std::string_view field) const {
  if (value_.is_object()) {
    auto it = value_.find(field);
    return it == value_.end() ? nullptr : &*it;
  }
  if (!value_.is_array()) return nullptr;
  // With fields a, b, c and the array [1, 2], b has index 1 and gives 2; c has index 2, which is
  // not below the size 2, so it counts as absent.
  auto pos = std::find(fields_.begin(), fields_.end(), field);
  auto index = static_cast<std::size_t>(pos - fields_.begin());
  return index < value_.size() ? &value_[index] : nullptr;
}

std::string RecordReader::missing(std::string_view field) const {
  if (value_.is_array())
    return "invalid length " + std::to_string(value_.size()) + ", expected struct " + record_ + " with " +
           std::to_string(fields_.size()) + " elements";
  return "missing field `" + std::string(field) + "`";
}

}  // namespace quorvant::shell
