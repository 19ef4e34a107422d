/*
 * Turns random bytes into characters of an alphabet by rejection sampling, drawing further batches
 * until the code is full.
 */
#include "remote/code.h"

#include <array>
#include <cstdlib>

#include "platform/random.h"

namespace quorvant::remote {

std::string generate_code(std::string_view alphabet, size_t length) {
  return generate_code(alphabet, length, platform::fill_random);
}

std::string generate_code(std::string_view alphabet, size_t length, const RandomFill& fill) {
  const size_t n = alphabet.size();
  if (n == 0 || n > 256) std::abort();
  // For 36 characters the limit is 252; bytes 252 to 255 would favour the first four.
  const size_t limit = 256 - (256 % n);
  std::string out;
  out.reserve(length);
  std::array<std::uint8_t, 32> batch;
  while (out.size() < length) {
    fill(batch);
    for (std::uint8_t b : batch) {
      if (b < limit && out.size() < length) out.push_back(alphabet[b % n]);
    }
  }
  return out;
}

}  // namespace quorvant::remote
