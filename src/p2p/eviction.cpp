/*
 * Picks which waiting connection a full table drops. One pass finds the largest number of
 * non-exempt candidates that a source has; a second keeps the lowest proof-and-since pairs among
 * the sources with that number, and a random draw settles ties.
 */
#include "p2p/eviction.h"

#include <algorithm>
#include <map>
#include <string_view>
#include <tuple>
#include <vector>

#include "platform/random.h"

namespace quorvant::p2p {
namespace {

// A uniform index below `count` (> 0).
size_t random_below(size_t count) {
  auto bytes = platform::random_bytes<8>();
  std::uint64_t value = 0;
  for (auto byte : bytes) value = value << 8 | byte;
  return static_cast<size_t>(value % count);
}

}  // namespace

std::optional<size_t> choose_eviction(std::span<const EvictionCandidate> candidates) {
  std::map<std::string_view, size_t> counts;
  size_t most = 0;
  for (const auto& candidate : candidates) {
    if (!candidate.exempt) most = std::max(most, ++counts[candidate.source]);
  }
  // Exempt candidates are not counted, so zero covers an empty span too. Past this point `equal`
  // gets at least one index, which random_below needs.
  if (most == 0) return std::nullopt;
  // The least proved, longest waiting of the busiest sources; equals collect in `equal`.
  std::vector<size_t> equal;
  auto rank = [&](size_t i) { return std::tuple(candidates[i].proof, candidates[i].since); };
  for (size_t i = 0; i < candidates.size(); ++i) {
    if (candidates[i].exempt || counts[candidates[i].source] != most) continue;
    if (!equal.empty() && rank(equal.front()) < rank(i)) continue;
    if (!equal.empty() && rank(i) < rank(equal.front())) equal.clear();
    equal.push_back(i);
  }
  return equal[random_below(equal.size())];
}

}  // namespace quorvant::p2p
