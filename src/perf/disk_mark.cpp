/*
 * Measures a drive in four timed phases over one scratch file. disk_mark_body checks the drive,
 * waits for its turn on that letter, prepares the two transfer blocks and hands them to
 * run_phases. The sequential write must come first, because it fills the file that the other
 * phases read or overwrite. Each sequential phase opens its own handle, and a failed step returns
 * at once through TRY, leaving the clean-up to destructors.
 */
#include "perf/disk_mark.h"

#include <map>
#include <mutex>

#include "core/json.h"
#include "core/try.h"
#include "perf/aligned_buffer.h"
#include "perf/fixed_drives.h"
#include "perf/stage_event.h"
#include "perf/timing.h"
#include "platform/scratch_file.h"

namespace quorvant::perf {
namespace {

constexpr std::size_t SEQ_BLOCK_BYTES = 1024 * 1024;
constexpr std::size_t RANDOM_BLOCK_BYTES = 4096;
constexpr const char* SCRATCH_NAME = "\\QuorvantDiskTest.tmp";
constexpr const char* NO_SUCH_DRIVE = "Такого локального диска нет";

PlanSlot<DiskMarkPlan> disk_mark_plan_slot;

// One lock per drive letter: two runs on one drive would share the scratch file and delete it
// under each other, so the second waits; the locks live as long as the process.
std::mutex& drive_lock(char letter) {
  // table_mutex covers only the lookup, not the run. The returned reference stays valid after it
  // is released, because a std::map does not move its elements when others are added.
  static std::mutex table_mutex;
  static std::map<char, std::mutex> locks;
  std::lock_guard lock(table_mutex);
  return locks[letter];
}

// Folds case so that "c:" and "C:" take the same lock.
char upper_letter(std::string_view drive) {
  char c = drive.empty() ? '?' : drive[0];
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Shared by the phases, so a read replaces the pattern: the random writes send whatever the random
// reads left in the block.
struct Blocks {
  AlignedBuffer seq;
  AlignedBuffer random;
};

// MiB per second for the planned file, whatever the reads returned (the figure's definition).
double mib_per_second(std::size_t blocks, double seconds) {
  // 1024 blocks in 2 seconds give 512. A duration of zero gives no finite figure, which
  // disk_mark_result_json turns into null.
  return static_cast<double>(blocks) * static_cast<double>(SEQ_BLOCK_BYTES) / (1024.0 * 1024.0) / seconds;
}

std::expected<double, std::string> sequential_write(const platform::ScratchFile& scratch, Blocks& blocks,
                                                    const DiskMarkPlan& plan, platform::Clock& clock) {
  platform::UnbufferedFile file = TRY(scratch.open_write_through());
  auto start = clock.now();
  for (std::size_t i = 0; i < plan.seq_blocks; ++i) TRY(file.write_all(blocks.seq.bytes()));
  // The flush falls inside the timed span, so the figure includes the time it takes to complete.
  TRY(file.flush());
  return mib_per_second(plan.seq_blocks, seconds_since(clock, start));
}

std::expected<double, std::string> sequential_read(const platform::ScratchFile& scratch, Blocks& blocks,
                                                   const DiskMarkPlan& plan, platform::Clock& clock) {
  platform::UnbufferedFile file = TRY(scratch.open_read());
  auto start = clock.now();
  for (;;) {
    if (TRY(file.read(blocks.seq.bytes())) == 0) break;
  }
  return mib_per_second(plan.seq_blocks, seconds_since(clock, start));
}

enum class Direction { read, write };

// Random 4 KiB transfers at the generator's offsets while the whole seconds are below the plan's;
// operations per second.
std::expected<double, std::string> random_phase(platform::UnbufferedFile& file, Direction direction, Blocks& blocks,
                                                RandomOffsets& offsets, const DiskMarkPlan& plan, platform::Clock& clock) {
  std::uint64_t done = 0;
  auto start = clock.now();
  // The time is tested before each transfer, so the last one may run past the limit. Dividing by
  // the exact time allows for that: 50,000 transfers in 5.002 seconds give about 9,996 per second.
  while (whole_seconds_since(clock, start) < plan.random_seconds) {
    // The offset mask must fit the file: the highest default offset, 0x3FFFF000, plus 4096 is
    // exactly the 1 GiB of 1024 blocks. A plan with fewer blocks needs a smaller mask, or
    // read_exact meets the end.
    TRY(file.seek(offsets.next()));
    TRY(direction == Direction::read ? file.read_exact(blocks.random.bytes()) : file.write_all(blocks.random.bytes()));
    ++done;
  }
  return static_cast<double>(done) / seconds_since(clock, start);
}

// The four phases in order, on a scratch file made anew at `path` (never written through what
// another process placed there), which goes when they end, whatever they return.
std::expected<DiskMarkResult, std::string> run_phases(const std::string& path, Blocks& blocks, const DiskMarkPlan& plan) {
  const std::shared_ptr<platform::Clock> timer = perf_clock();
  platform::Clock& clock = *timer;
  DiskMarkResult result;
  emit_diskmark_event("seqWrite", 0);
  const platform::ScratchFile scratch = TRY(platform::ScratchFile::create(path));
  result.seq_write = TRY(sequential_write(scratch, blocks, plan, clock));

  emit_diskmark_event("seqRead", 25);
  result.seq_read = TRY(sequential_read(scratch, blocks, plan, clock));

  RandomOffsets offsets(plan.offset_mask);
  emit_diskmark_event("rndRead", 50);
  {
    platform::UnbufferedFile file = TRY(scratch.open_read());
    result.rnd_read_iops = TRY(random_phase(file, Direction::read, blocks, offsets, plan, clock));
  }
  emit_diskmark_event("rndWrite", 75);
  platform::UnbufferedFile file = TRY(scratch.open_write_through());
  result.rnd_write_iops = TRY(random_phase(file, Direction::write, blocks, offsets, plan, clock));
  // 25,600 operations of 4096 bytes per second come to 100 MiB/s.
  result.rnd_read = result.rnd_read_iops * RANDOM_BLOCK_BYTES / (1024.0 * 1024.0);
  result.rnd_write = result.rnd_write_iops * RANDOM_BLOCK_BYTES / (1024.0 * 1024.0);
  emit_diskmark_event("done", 100);
  return result;  // the file closes here, then the scratch file goes
}

}  // namespace

std::uint64_t RandomOffsets::next() {
  state_ ^= state_ << 13;
  state_ ^= state_ >> 7;
  state_ ^= state_ << 17;
  // The cast keeps 32 bits and the shift drops the upper 12 of those, so the offset is a multiple
  // of 4096: low bits 0xABCDE123 become 0xDE123000, and the default mask leaves 0x1E123000.
  return static_cast<std::uint64_t>(static_cast<std::uint32_t>(state_) << 12) & mask_;
}

Json disk_mark_result_json(const DiskMarkResult& result) {
  Json json = Json::object();
  json["seqRead"] = core::finite_or_null(result.seq_read);
  json["seqWrite"] = core::finite_or_null(result.seq_write);
  json["rndRead"] = core::finite_or_null(result.rnd_read);
  json["rndWrite"] = core::finite_or_null(result.rnd_write);
  json["rndReadIops"] = core::finite_or_null(result.rnd_read_iops);
  json["rndWriteIops"] = core::finite_or_null(result.rnd_write_iops);
  return json;
}

void emit_diskmark_event(std::string_view stage, std::uint32_t pct) { emit_stage_event("diskmark-event", stage, pct); }

std::expected<DiskMarkResult, std::string> disk_mark_body(std::string_view drive, const DiskMarkPlan& plan) {
  if (!is_listed_drive(drive, list_fixed_drives())) return std::unexpected(std::string(NO_SUCH_DRIVE));
  // Taken before the buffers, so a waiting run holds no memory for them, and kept until run_phases
  // has removed the scratch file.
  std::lock_guard turn(drive_lock(upper_letter(drive)));
  std::string path = std::string(drive) + SCRATCH_NAME;
  auto seq = aligned_pattern_buffer(SEQ_BLOCK_BYTES);
  if (!seq) return std::unexpected(seq.error());
  auto random = aligned_pattern_buffer(RANDOM_BLOCK_BYTES);
  if (!random) return std::unexpected(random.error());
  Blocks blocks{std::move(*seq), std::move(*random)};
  return run_phases(path, blocks, plan);
}

DiskMarkPlan command_disk_mark_plan() { return disk_mark_plan_slot.get(); }

void set_command_disk_mark_plan(const DiskMarkPlan& plan) { disk_mark_plan_slot.set(plan); }

}  // namespace quorvant::perf
