// The check after an OpenSSL EVP call that can fail only when an algorithm or memory is missing.
#pragma once

#include <cstdlib>

namespace quorvant::core {

// Ends the process unless the call answered 1 (success): going on would use a broken context.
inline void evp_check(int ok) {
  if (ok != 1) std::abort();
}

}  // namespace quorvant::core
