// A DHT stand-in that processes in different network namespaces share through a folder: one
// file per public key, holding the item with the highest sequence number. For the tests of the
// NAT network, where the processes of both sides must see one DHT but no node of ours can join
// a swarm outside its own loopback. Thread- and process-safe (each file is replaced whole).
#pragma once

#include <filesystem>

#include "p2p/dht_handle.h"

namespace quorvant::p2p::fixture {

class DirDht final : public DhtHandleBase {
 public:
  explicit DirDht(std::filesystem::path folder);
  std::expected<void, std::string> put_item(const DhtSeed& seed, const DhtBytes& value, std::int64_t seq) override;
  std::optional<DhtItem> get_latest_item(const DhtSeed& seed) override;

 private:
  std::filesystem::path file_of(const DhtSeed& seed) const;
  std::filesystem::path folder_;
};

}  // namespace quorvant::p2p::fixture
