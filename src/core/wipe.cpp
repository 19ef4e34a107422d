/*
 * Skips the OpenSSL call when there is nothing to erase.
 */
#include "core/wipe.h"

#include <openssl/crypto.h>

namespace quorvant::core {

void wipe(void* data, std::size_t size) {
  if (size != 0) OPENSSL_cleanse(data, size);
}

}  // namespace quorvant::core
