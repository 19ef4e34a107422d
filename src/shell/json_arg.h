// Conversion of one JSON value to a command argument's type, with the record reader's messages.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_fwd.h"

namespace quorvant::shell {

// `value` as T, or the inner message (core::invalid_type, core::invalid_value). T is one of std::string, bool, std::int32_t,
// std::uint32_t, std::uint64_t, double, std::vector<std::string>,
// std::map<std::string, std::string> and Json (taken unchanged, null included).
template <class T>
std::expected<T, std::string> json_arg(const Json& value);

template <>
std::expected<std::string, std::string> json_arg<std::string>(const Json&);
template <>
std::expected<bool, std::string> json_arg<bool>(const Json&);
template <>
std::expected<std::int32_t, std::string> json_arg<std::int32_t>(const Json&);
template <>
std::expected<std::uint32_t, std::string> json_arg<std::uint32_t>(const Json&);
template <>
std::expected<std::uint64_t, std::string> json_arg<std::uint64_t>(const Json&);
template <>
std::expected<double, std::string> json_arg<double>(const Json&);
template <>
std::expected<std::vector<std::string>, std::string> json_arg<std::vector<std::string>>(const Json&);
template <>
std::expected<std::map<std::string, std::string>, std::string> json_arg<std::map<std::string, std::string>>(
    const Json&);
template <>
std::expected<Json, std::string> json_arg<Json>(const Json&);

}  // namespace quorvant::shell
