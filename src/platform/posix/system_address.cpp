#include "platform/system_address.h"

#include <netinet/in.h>

#include <cstring>

#include "platform/posix/raw_address.h"

namespace quorvant::platform {

static_assert(sizeof(sockaddr_storage) <= sizeof(SystemAddress::storage));

SystemAddress to_system_address(const SockAddr& address) {
  auto raw = posix::to_raw(address);
  SystemAddress out;
  std::memcpy(out.storage.data(), &raw.storage, raw.length);
  out.length = raw.length;
  return out;
}

std::optional<SockAddr> from_system_address(const void* data, std::uint32_t length) {
  sockaddr_storage storage{};
  if (length < sizeof(sa_family_t) || length > sizeof(storage)) return std::nullopt;
  std::memcpy(&storage, data, length);
  if (storage.ss_family == AF_INET && length >= sizeof(sockaddr_in)) return posix::from_raw(storage);
  if (storage.ss_family == AF_INET6 && length >= sizeof(sockaddr_in6)) return posix::from_raw(storage);
  return std::nullopt;
}

}  // namespace quorvant::platform
