// Handshakes that have not yet proved the pairing code run beside each other, each within a total
// time from its accept, a few per source and a bounded number in all, so that connections that
// prove nothing can never keep out one that can. The session slot (`busy`) is taken later, only
// by a connection whose first message authenticated.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "platform/clock.h"

namespace quorvant::remote {

inline constexpr size_t HANDSHAKES_PER_SOURCE = 4;
inline constexpr size_t HANDSHAKES_IN_ALL = 32;

class HandshakeGate;

// One handshake's place at the gate: its deadline and whether the gate took the place back for
// a newer connection. Leaves the gate when released (or at `leave`). Thread-safe.
class HandshakeTicket {
 public:
  HandshakeTicket(std::weak_ptr<HandshakeGate> gate, std::string source, platform::MonoTime deadline)
      : gate_(std::move(gate)), source_(std::move(source)), deadline_(deadline) {}
  ~HandshakeTicket() { leave(); }
  HandshakeTicket(const HandshakeTicket&) = delete;
  HandshakeTicket& operator=(const HandshakeTicket&) = delete;

  platform::MonoTime deadline() const { return deadline_; }
  // True once the gate gave this place to a newer connection: the handshake must end.
  bool evicted() const { return evicted_.load(); }
  // Frees the place; later calls do nothing.
  void leave();
  // The connection proved the pairing code: the gate never gives its place away after this.
  void prove() { proved_.store(true); }

 private:
  friend class HandshakeGate;
  std::weak_ptr<HandshakeGate> gate_;
  const std::string source_;
  const platform::MonoTime deadline_;
  std::atomic<bool> evicted_{false};
  std::atomic<bool> left_{false};
  std::atomic<bool> proved_{false};
  std::uint64_t serial_ = 0;  // its order of entry, set by the gate
};

class HandshakeGate : public std::enable_shared_from_this<HandshakeGate> {
 public:
  explicit HandshakeGate(std::chrono::nanoseconds total = std::chrono::seconds(15), size_t per_source = HANDSHAKES_PER_SOURCE,
                         size_t in_all = HANDSHAKES_IN_ALL)
      : total_(total), per_source_(per_source), in_all_(in_all) {}

  // A place for a handshake from `source` that ends at now + total; null when `source` already
  // runs its share, or when every place is taken by a handshake that proved the code. When all
  // places are taken, one is evicted to make room: of the sources with the most handshakes that
  // have not proved the code, the one waiting longest (ties at random). Thread-safe.
  std::shared_ptr<HandshakeTicket> enter(const std::string& source);
  // Handshakes running now. Thread-safe.
  size_t running() const;

 private:
  friend class HandshakeTicket;
  void remove(const HandshakeTicket& ticket);

  const std::chrono::nanoseconds total_;
  const size_t per_source_;
  const size_t in_all_;
  mutable std::mutex lock_;
  std::list<HandshakeTicket*> running_;  // oldest first
  std::uint64_t entered_ = 0;
};

}  // namespace quorvant::remote
