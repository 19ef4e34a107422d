// The system's random source (cryptographically secure).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace quorvant::platform {

// Fills `out` with random bytes. The source cannot fail short of a broken system (which aborts).
void fill_random(std::span<std::uint8_t> out);

template <size_t N>
std::array<std::uint8_t, N> random_bytes() {
  std::array<std::uint8_t, N> out;
  fill_random(out);
  return out;
}

}  // namespace quorvant::platform
