// The helper as shown to the owner: what it said in its hello, and what the host observed.
#pragma once

#include <string>

#include "core/json_fwd.h"

namespace quorvant::remote {

struct PeerInfo {
  std::string login;    // claimed by the helper
  std::string cabinet;  // claimed account code
  std::string pc;       // claimed computer name
  std::string ip;       // observed address, without port
  std::string path;     // "tcp", "lan", "direct" or "relay"
  std::string avatar;   // claimed, a data URL or empty
  std::string place;    // from the place lookup, possibly empty

  bool operator==(const PeerInfo&) const = default;
};

// {"login", "cabinet", "pc", "ip", "path", "avatar", "place"} in that order.
Json write_peer_info(const PeerInfo& peer);

}  // namespace quorvant::remote
