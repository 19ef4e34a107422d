// Socket addresses in the system's own binary layout (sockaddr_in / sockaddr_in6), for libraries
// that take the system structure by pointer. Pure values; every function is thread-safe.
#pragma once

#include <array>
#include <cstdint>

#include "platform/ip_address.h"

namespace quorvant::platform {

struct SystemAddress {
  alignas(8) std::array<std::uint8_t, 128> storage{};  // the size of sockaddr_storage
  std::uint32_t length = 0;                             // bytes of storage in use

  const void* data() const { return storage.data(); }
  void* data() { return storage.data(); }
};

// `address` laid out as the system's structure of its family.
SystemAddress to_system_address(const SockAddr& address);
// The address in `address`; an unknown family gives 0.0.0.0:0.
SockAddr from_system_address(const SystemAddress& address);

}  // namespace quorvant::platform
