/*
 * Imitates the DHT with a map behind one mutex. Puts and gets first pass through before, which
 * applies the latency and the hook, and then take the lock for the map; the setters take the same
 * lock, so a test may change the behaviour while operations run.
 */
#include "fake_dht.h"

#include <thread>

namespace quorvant::p2p::fixture {

// The fake keys items by seed: one seed always gives one public key, so the map is the same.
void FakeDht::before(bool put) {
  std::chrono::milliseconds latency;
  std::function<void(bool)> hook;
  {
    // Copied out so that the sleep and the hook run unlocked: a hook can call store or fail_puts
    // without deadlock, and a held operation blocks no other.
    std::lock_guard held(lock_);
    latency = latency_;
    hook = hook_;
  }
  if (latency.count() > 0) std::this_thread::sleep_for(latency);
  if (hook) hook(put);
}

std::expected<void, std::string> FakeDht::put_item(const DhtSeed& seed, const DhtBytes& value, std::int64_t seq) {
  before(true);
  std::lock_guard held(lock_);
  // Read after the hook, so a hook can still make this very put fail.
  if (put_error_) return std::unexpected(*put_error_);
  auto it = items_.find(seed);
  // BEP 44 nodes refuse an older sequence number.
  if (it != items_.end() && seq < it->second.seq) {
    return std::unexpected("ни один узел DHT не сохранил запись");
  }
  items_[seed] = DhtItem{seq, value};
  return {};
}

std::optional<DhtItem> FakeDht::get_latest_item(const DhtSeed& seed) {
  before(false);
  std::lock_guard held(lock_);
  auto it = items_.find(seed);
  if (it == items_.end()) return std::nullopt;
  return it->second;
}

void FakeDht::store(const DhtSeed& seed, DhtItem item) {
  std::lock_guard held(lock_);
  items_[seed] = std::move(item);
}

void FakeDht::fail_puts(std::optional<std::string> error) {
  std::lock_guard held(lock_);
  put_error_ = std::move(error);
}

void FakeDht::set_latency(std::chrono::milliseconds latency) {
  std::lock_guard held(lock_);
  latency_ = latency;
}

void FakeDht::on_call(std::function<void(bool put)> hook) {
  std::lock_guard held(lock_);
  hook_ = std::move(hook);
}

}  // namespace quorvant::p2p::fixture
