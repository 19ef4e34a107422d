// The stand-in's real workload, on the processor: a matrix product checked against the product
// computed once at the start, and a memory pattern written and read back.
#pragma once

#include <cstdint>
#include <vector>

namespace gpu_tester {

struct LoadTotals {
  double flops = 0;       // floating-point operations done
  double bytes = 0;       // memory bytes written and read
  std::uint64_t errors = 0;
  std::uint64_t vram_errors = 0;
  std::uint64_t loops = 0;
};

class CpuLoad {
 public:
  // `compute`/`memory`: which parts run; `memory_pct`: share of the pattern buffer's full size.
  CpuLoad(bool compute, bool memory, std::uint32_t memory_pct);
  // One pass of each part in use.
  void pass(LoadTotals& totals);
  double buffer_gb() const;

 private:
  void multiply(std::vector<float>& out) const;
  bool compute_;
  bool memory_;
  std::vector<float> a_, b_, reference_, result_;
  std::vector<std::uint64_t> pattern_;
  std::uint64_t round_ = 0;
};

}  // namespace gpu_tester
