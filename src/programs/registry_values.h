// Reading Uninstall-entry values the way every part of the programs subsystem reads them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/registry.h"

namespace quorvant::programs {

// The text of a REG_SZ, REG_EXPAND_SZ (not expanded) or REG_MULTI_SZ value (its strings joined
// by line feeds), trailing NULs removed, then white space at both ends; "" for a missing value,
// another type or any read error. Thread-safe.
std::string read_string_value(const platform::RegKey& key, std::string_view name);

// The same from a value already read.
std::string string_value_text(const platform::RegValue& value);

// A REG_DWORD or REG_DWORD_BIG_ENDIAN holding exactly 4 bytes; nothing otherwise. Thread-safe.
std::optional<std::uint32_t> read_dword_value(const platform::RegKey& key, std::string_view name);

}  // namespace quorvant::programs
