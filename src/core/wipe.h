// Erasing secrets from memory in a way the compiler cannot drop as a dead store.
#pragma once

#include <cstddef>
#include <iterator>

namespace quorvant::core {

// Overwrites `size` bytes at `data` with zeros (OPENSSL_cleanse). Thread-safe for distinct buffers.
void wipe(void* data, std::size_t size);

// Overwrites every element of a contiguous container (array, vector, string) with zero bytes;
// the size stays as it is.
template <class Contiguous>
void wipe(Contiguous& buffer) {
  wipe(std::data(buffer), std::size(buffer) * sizeof(*std::data(buffer)));
}

}  // namespace quorvant::core
