/*
 * Keeps the processor and memory busy with work whose results can be checked. The constructor
 * multiplies two fixed matrices into a reference, and each pass() repeats the product, rewrites
 * the pattern buffer and adds its counts to the caller's totals, which are never reset here.
 */
#include "cpu_load.h"

#include <algorithm>

namespace gpu_tester {
namespace {

constexpr std::size_t N = 96;
constexpr std::size_t FULL_BUFFER_WORDS = (64u << 20) / sizeof(std::uint64_t);  // 64 MiB

}  // namespace

CpuLoad::CpuLoad(bool compute, bool memory, std::uint32_t memory_pct)
    : compute_(compute), memory_(memory), a_(N * N), b_(N * N), reference_(N * N), result_(N * N) {
  for (std::size_t i = 0; i < N * N; ++i) {
    a_[i] = static_cast<float>((i * 7) % 13) / 13.0f;
    b_[i] = static_cast<float>((i * 5) % 11) / 11.0f;
  }
  multiply(reference_);
  // Divides first: 8388608 words / 100 = 83886, so 50 percent gives 4194300 words. A percentage of
  // 0 counts as 1.
  std::size_t words = FULL_BUFFER_WORDS / 100 * std::clamp<std::uint32_t>(memory_pct, 1, 100);
  if (memory_) pattern_.resize(words);
}

void CpuLoad::multiply(std::vector<float>& out) const {
  for (std::size_t i = 0; i < N; ++i)
    for (std::size_t j = 0; j < N; ++j) {
      float sum = 0;
      for (std::size_t k = 0; k < N; ++k) sum += a_[i * N + k] * b_[k * N + j];
      out[i * N + j] = sum;
    }
}

void CpuLoad::pass(LoadTotals& totals) {
  if (compute_) {
    multiply(result_);
    // Exact comparison is right, since the same code on the same inputs must give identical
    // floats.
    for (std::size_t i = 0; i < N * N; ++i) totals.errors += result_[i] != reference_[i];
    totals.flops += 2.0 * N * N * N;
  }
  if (memory_) {
    ++round_;
    // A new seed each round keeps words left from the previous pass from matching.
    const std::uint64_t seed = round_ * 0x9E3779B97F4A7C15ull;
    // Through volatile, so that the read-back is a real read of what was written.
    volatile std::uint64_t* words = pattern_.data();
    for (std::size_t i = 0; i < pattern_.size(); ++i) words[i] = seed ^ i;
    for (std::size_t i = 0; i < pattern_.size(); ++i) totals.vram_errors += words[i] != (seed ^ i);
    totals.bytes += 2.0 * static_cast<double>(pattern_.size() * sizeof(std::uint64_t));
  }
  ++totals.loops;
}

double CpuLoad::buffer_gb() const { return static_cast<double>(pattern_.size() * sizeof(std::uint64_t)) / 1e9; }

}  // namespace gpu_tester
