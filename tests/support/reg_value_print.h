// Lets GoogleTest show registry values readably: type code and hex bytes.
#pragma once

#include <ostream>

#include "core/hex.h"
#include "platform/registry.h"

namespace quorvant::platform {

inline void PrintTo(const RegValue& value, std::ostream* os) {
  *os << "{type " << value.type << ", " << (value.data.empty() ? "no bytes" : core::to_hex(value.data)) << "}";
}

}  // namespace quorvant::platform
