/*
 * Turns a JSON value into the exact C++ type a command expects, or into an error text when its
 * kind or range does not fit. Strings, booleans and numbers are not converted into one another, so
 * "5" is refused as a number and 1 as a boolean. The integer specialisations share one
 * range-checking helper; the list and map ones pass each element through the string
 * specialisation, and the first bad element fails the whole argument.
 */
#include "shell/json_arg.h"

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <vector>

#include "core/json.h"
#include "core/json_record.h"
#include "core/try.h"

namespace quorvant::shell {
namespace {

using core::invalid_type;
using core::invalid_value;

// An integer within [lo, hi] whichever integer form the reader gave it; the range message for
// integers outside it, the type message for anything else.
template <class T>
std::expected<T, std::string> integer(const Json& v, std::string_view name) {
  // Tested first because is_number_integer() is true for unsigned values too, and those above the
  // int64 maximum would turn negative if read as int64.
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    // For i32, 2147483647 passes and 2147483648 gets the range message.
    if (n <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return static_cast<T>(n);
    return std::unexpected(invalid_value(v, name));
  }
  if (v.is_number_integer()) {
    auto n = v.get<std::int64_t>();
    if constexpr (std::is_signed_v<T>) {
      if (n >= std::numeric_limits<T>::min() && n <= std::numeric_limits<T>::max()) return static_cast<T>(n);
    } else {
      // The sign is tested before the cast: -1 would become 18446744073709551615, which fits u64
      // and would be accepted.
      if (n >= 0 && static_cast<std::uint64_t>(n) <= std::numeric_limits<T>::max()) return static_cast<T>(n);
    }
    return std::unexpected(invalid_value(v, name));
  }
  // Floating-point numbers end here as well, so 3.0 is refused although its value is whole.
  return std::unexpected(invalid_type(v, name));
}

}  // namespace

template <>
std::expected<std::string, std::string> json_arg<std::string>(const Json& v) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
  return v.get<std::string>();
}

template <>
std::expected<bool, std::string> json_arg<bool>(const Json& v) {
  if (!v.is_boolean()) return std::unexpected(invalid_type(v, "a boolean"));
  return v.get<bool>();
}

template <>
std::expected<std::int32_t, std::string> json_arg<std::int32_t>(const Json& v) {
  return integer<std::int32_t>(v, "i32");
}

template <>
std::expected<std::uint32_t, std::string> json_arg<std::uint32_t>(const Json& v) {
  return integer<std::uint32_t>(v, "u32");
}

template <>
std::expected<std::uint64_t, std::string> json_arg<std::uint64_t>(const Json& v) {
  return integer<std::uint64_t>(v, "u64");
}

template <>
std::expected<double, std::string> json_arg<double>(const Json& v) {
  // Integers are accepted too; beyond 2^53 the conversion to double may round them.
  if (!v.is_number()) return std::unexpected(invalid_type(v, "f64"));
  return v.get<double>();
}

template <>
std::expected<Json, std::string> json_arg<Json>(const Json& v) {
  return v;
}

template <>
std::expected<std::vector<std::string>, std::string> json_arg<std::vector<std::string>>(const Json& v) {
  if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
  std::vector<std::string> out;
  out.reserve(v.size());
  // TRY leaves the function with the element's error, so no partial list is returned; an empty
  // array gives an empty list.
  for (const auto& item : v) out.push_back(TRY(json_arg<std::string>(item)));
  return out;
}

template <>
std::expected<std::map<std::string, std::string>, std::string> json_arg<std::map<std::string, std::string>>(
    const Json& v) {
  if (!v.is_object()) return std::unexpected(invalid_type(v, "a map"));
  std::map<std::string, std::string> out;
  // A null or numeric value fails the whole map, just as in a list.
  for (auto it = v.begin(); it != v.end(); ++it) out[it.key()] = TRY(json_arg<std::string>(it.value()));
  return out;
}

}  // namespace quorvant::shell
