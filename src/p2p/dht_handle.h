// The two DHT operations the rendezvous records need (BEP 44 mutable items without salt), as an
// interface: the libtorrent node (dht_node.h) implements it, tests give an in-memory one.
// Shared by reference count; every implementation is safe for concurrent calls.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvant::p2p {

using DhtSeed = std::array<std::uint8_t, 32>;
using DhtBytes = std::vector<std::uint8_t>;

struct DhtItem {
  std::int64_t seq = 0;
  DhtBytes value;
  bool operator==(const DhtItem&) const = default;
};

class DhtHandleBase {
 public:
  virtual ~DhtHandleBase() = default;
  // Signs `value` under sequence number `seq` with the Ed25519 key pair of `seed` and stores it.
  // Blocks until the DHT reports the outcome. Error: why no node stored it (Russian text).
  virtual std::expected<void, std::string> put_item(const DhtSeed& seed, const DhtBytes& value, std::int64_t seq) = 0;
  // The item of the seed's public key with the highest sequence number the lookup returned with a
  // valid signature; nullopt when none. Blocks until the lookup ends.
  virtual std::optional<DhtItem> get_latest_item(const DhtSeed& seed) = 0;
};

using DhtHandle = std::shared_ptr<DhtHandleBase>;

}  // namespace quorvant::p2p
