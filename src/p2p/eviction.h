// Whom a full table of connections that have not yet proved anything turns away. Never the order
// of their addresses: an attacker holding one connection on each of many addresses must not be
// able to choose, by where its addresses sort, that the helper's one connection is the one to go.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace quorvant::p2p {

struct EvictionCandidate {
  std::string source;        // the address the connection counts against
  int proof = 0;             // how far it has come: the lowest gives way first
  std::uint64_t since = 0;   // when it began to wait (a clock or an ascending count): the earliest gives way first
  bool exempt = false;       // it proved the pairing code: never chosen
};

// The index of the one to turn away: among the candidates of the sources with the most candidates
// that are not exempt, the least proved, then the one waiting longest, then one of the remaining
// equals at random. nullopt when every candidate is exempt. Thread-safe.
std::optional<size_t> choose_eviction(std::span<const EvictionCandidate> candidates);

}  // namespace quorvant::p2p
