/*
 * Converts between SockAddr and SystemAddress by way of the raw socket address.
 */
#include "platform/system_address.h"

#include <netinet/in.h>

#include <algorithm>
#include <cstring>

#include "platform/posix/raw_address.h"

namespace quorvant::platform {

// Guarantees that the copy out of the raw address fits.
static_assert(sizeof(sockaddr_storage) <= sizeof(SystemAddress::storage));

SystemAddress to_system_address(const SockAddr& address) {
  auto raw = posix::to_raw(address);
  SystemAddress out;
  std::memcpy(out.storage.data(), &raw.storage, raw.length);
  out.length = raw.length;
  return out;
}

SockAddr from_system_address(const SystemAddress& address) {
  sockaddr_storage storage{};
  // The cap keeps an oversized length from writing past storage; bytes not copied stay zero.
  std::memcpy(&storage, address.storage.data(), std::min<size_t>(address.length, sizeof(storage)));
  return posix::from_raw(storage);
}

}  // namespace quorvant::platform
