// An in-memory DHT for tests of the record users: one shared map from public key to the item
// with the highest sequence number, with latency and failures the test sets. Thread-safe.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>

#include "p2p/dht_handle.h"

namespace quorvant::p2p::fixture {

class FakeDht final : public DhtHandleBase {
 public:
  std::expected<void, std::string> put_item(const DhtSeed& seed, const DhtBytes& value, std::int64_t seq) override;
  std::optional<DhtItem> get_latest_item(const DhtSeed& seed) override;

  // Stores `item` under the seed's key as it is (any value, any sequence number), as a peer could.
  void store(const DhtSeed& seed, DhtItem item);
  // Every put fails with `error` while it is set.
  void fail_puts(std::optional<std::string> error);
  // Each operation waits this long before it acts.
  void set_latency(std::chrono::milliseconds latency);
  // Runs before each operation (after the latency), with true for a put: lets a test see the
  // order of events or hold an operation.
  void on_call(std::function<void(bool put)> hook);

 private:
  std::mutex lock_;
  std::map<DhtSeed, DhtItem> items_;
  std::optional<std::string> put_error_;
  std::chrono::milliseconds latency_{0};
  std::function<void(bool)> hook_;
  void before(bool put);
};

}  // namespace quorvant::p2p::fixture
