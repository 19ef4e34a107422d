// The disk speed test: sequential 1 MiB writes and reads of a 1 GiB scratch file in a fixed
// drive's root, then random 4 KiB reads and writes for a few seconds each, all past the cache,
// with the phase sent to the page as "diskmark-event".
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/json_fwd.h"

namespace quorvant::perf {

// The figures of one run (DiskMarkResult): MiB/s and operations per second.
struct DiskMarkResult {
  double seq_read = 0;
  double seq_write = 0;
  double rnd_read = 0;
  double rnd_write = 0;
  double rnd_read_iops = 0;
  double rnd_write_iops = 0;
};

// {"seqRead", "seqWrite", "rndRead", "rndWrite", "rndReadIops", "rndWriteIops"} in this order; a
// figure that is not finite is null.
Json disk_mark_result_json(const DiskMarkResult& result);

// How much one run moves. The defaults are the product's run; tests shrink the file and the
// span the random offsets cover, so that a run stays small.
struct DiskMarkPlan {
  std::size_t seq_blocks = 1024;              // 1 MiB blocks: the 1 GiB file
  std::uint64_t random_seconds = 5;           // each random phase
  std::uint32_t offset_mask = 0x3FFFF000;     // 4 KiB-aligned offsets below 1 GiB
};

// The random phases' offsets: a 64-bit xorshift (13, 7, 17; no multiplication) seeded once per
// run, continued from the reads into the writes. Not thread-safe (one per run).
class RandomOffsets {
 public:
  static constexpr std::uint64_t SEED = 0x123456789ABCDEF1;
  static constexpr std::uint32_t FULL_MASK = 0x3FFFF000;
  explicit RandomOffsets(std::uint32_t mask = FULL_MASK) : mask_(mask) {}
  // Advances the state; the offset is (low 32 bits << 12) & mask.
  std::uint64_t next();

 private:
  std::uint64_t state_ = SEED;
  std::uint32_t mask_;
};

// Sends "diskmark-event" {"stage", "pct"} to the page; a failure to send is ignored.
void emit_diskmark_event(std::string_view stage, std::uint32_t pct);

// One run on `drive` ("C:", any letter case) on the calling thread, timed by perf_clock():
// "seqWrite" 0, "seqRead" 25, "rndRead" 50, "rndWrite" 75, "done" 100. The scratch file
// <drive>\QuorvantDiskTest.tmp is the run's own (platform/scratch_file.h) and never remains once
// the drive was accepted. Runs on one drive take turns; runs on different drives go at once.
// Errors: "Такого локального диска нет" (nothing sent, nothing touched) for a text that is not a
// letter of list_fixed_drives(); the system's text of the failed step ("failed to fill whole
// buffer" for a read that meets the end of the file), or the link text of a link found at the
// scratch file's name (left as it is), no event after it; a block that could not be had.
std::expected<DiskMarkResult, std::string> disk_mark_body(std::string_view drive, const DiskMarkPlan& plan = {});

// The plan the disk_mark command runs: the product's unless a test set a smaller one.
DiskMarkPlan command_disk_mark_plan();
void set_command_disk_mark_plan(const DiskMarkPlan& plan);

}  // namespace quorvant::perf
