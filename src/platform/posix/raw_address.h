// Between SockAddr and the system's sockaddr structures (POSIX layer only).
#pragma once

#include <sys/socket.h>

#include "platform/ip_address.h"

namespace quorvant::platform::posix {

struct RawSockAddr {
  sockaddr_storage storage{};
  socklen_t length = 0;

  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
};

RawSockAddr to_raw(const SockAddr& address);
// Family AF_INET or AF_INET6; anything else gives the IPv4 address 0.0.0.0:0.
SockAddr from_raw(const sockaddr_storage& storage);

}  // namespace quorvant::platform::posix
