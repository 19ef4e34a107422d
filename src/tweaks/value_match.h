// How a registry value's type and bytes are compared with the expected data of a "set" check,
// and how capability names match "like" patterns.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/json.h"

namespace quorvant::tweaks {

// Registry value type codes the comparisons know.
inline constexpr std::uint32_t REG_SZ_TYPE = 1;
inline constexpr std::uint32_t REG_EXPAND_SZ_TYPE = 2;
inline constexpr std::uint32_t REG_BINARY_TYPE = 3;
inline constexpr std::uint32_t REG_DWORD_TYPE = 4;
inline constexpr std::uint32_t REG_DWORD_BIG_ENDIAN_TYPE = 5;
inline constexpr std::uint32_t REG_MULTI_SZ_TYPE = 7;
inline constexpr std::uint32_t REG_QWORD_TYPE = 11;

// True when a value of `type` holding `bytes` matches `expected` under value type `t`
// ("sz", "expand_sz", "dword", "qword", "binary", "multi_sz"; any other `t` never matches).
bool value_matches(std::string_view t, std::uint32_t type, std::string_view bytes, const Json& expected);

// `name` (already lower-cased) against one pattern in which '*' stands for any run of characters;
// the pattern is lower-cased here.
bool capability_matches(std::string_view name, std::string_view pattern);

}  // namespace quorvant::tweaks
