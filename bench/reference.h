// A figure set beside its reference in one run: a reference benchmark records its figure by name,
// and a later benchmark of the same program reports its own figure as a multiple of it. The
// machine may be loaded: only the ratios of one run compare.
#pragma once

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace quorvant::bench {

namespace detail {
inline std::map<std::string, double>& references() {
  static std::map<std::string, double> figures;
  return figures;
}
inline std::mutex& references_lock() {
  static std::mutex lock;
  return lock;
}
}  // namespace detail

// Records `value` as the reference `name` (a later record replaces it).
inline void remember(const std::string& name, double value) {
  std::lock_guard held(detail::references_lock());
  detail::references()[name] = value;
}

// The reference `name`, when its benchmark ran before in this program.
inline std::optional<double> recalled(const std::string& name) {
  std::lock_guard held(detail::references_lock());
  auto it = detail::references().find(name);
  if (it == detail::references().end()) return std::nullopt;
  return it->second;
}

// Sets `counter` to value / reference `name` when that reference ran.
inline void report_ratio(benchmark::State& state, const std::string& counter, double value, const std::string& name) {
  if (auto reference = recalled(name); reference && *reference > 0) state.counters[counter] = value / *reference;
}

// The median of `samples` (0 when there are none).
inline double median(std::vector<double> samples) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

}  // namespace quorvant::bench
