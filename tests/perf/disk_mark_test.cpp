/*
 * Runs the disk benchmark on the test machine's drive folders and checks its figures, its stage
 * events and what it leaves behind. A small DiskMarkPlan goes into disk_mark_body, which reports
 * progress as "diskmark-event" payloads while it works on a scratch file. That file is gone once a
 * run returns, so listeners look at it during the run. A scripted clock has to be installed before
 * the run, because the number of random operations, and so the expected rates and offsets, follows
 * from its readings. RandomOffsets is first checked by itself and then serves to rebuild the file
 * a run should have written.
 */
#include "perf/disk_mark.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "core/json.h"
#include "perf/aligned_buffer.h"
#include "perf_clock.h"
#include "platform/fs.h"
#include "shell/events.h"
#include "support/event_recorder.h"
#include "support/file_size_limit.h"
#include "support/test_machine.h"

namespace quorvant::perf {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::size_t MIB = 1024 * 1024;
const std::vector<std::string> ALL_STAGES = {"seqWrite", "seqRead", "rndRead", "rndWrite", "done"};

// A small run: a 4 MiB file, offsets inside it, one scripted second per random phase.
DiskMarkPlan small_plan() {
  // The mask keeps bits 12 to 21, so offsets are multiples of 4096 and at most 0x3FF000. A 4 KiB
  // block there ends exactly at 4 MiB, the size of the four sequential blocks; with fewer blocks
  // or a wider mask, reads could run past the end.
  DiskMarkPlan plan;
  plan.seq_blocks = 4;
  plan.random_seconds = 1;
  plan.offset_mask = 0x003FF000;
  return plan;
}

// The recorder is a member, so it collects the events of a whole test; a test that needs them
// apart for several runs makes its own.
class DiskMarkTest : public testing::MachineTest {
 protected:
  fs::path scratch(char letter = 'C') const { return machine() / "drives" / std::string(1, letter) / "QuorvantDiskTest.tmp"; }
  std::vector<std::string> stages() const {
    std::vector<std::string> out;
    for (const Json& payload : events_.payloads("diskmark-event")) out.push_back(payload["stage"].get<std::string>());
    return out;
  }
  testing::EventRecorder events_;
};

TEST(RandomOffsets, FixedSequenceOfAlignedOffsetsBelowOneGibibyte) {
  // Worked out apart from this code from the generator's definition.
  RandomOffsets offsets;
  for (std::uint64_t expected : {0x3b0c000ull, 0x1887a000ull, 0x1b5ea000ull, 0x13401000ull, 0x2f629000ull})
    EXPECT_EQ(offsets.next(), expected);
  // These draws go on from the sixth value, since the same generator object is used.
  for (int i = 0; i < 200'000; ++i) {
    std::uint64_t offset = offsets.next();
    ASSERT_EQ(offset % 4096, 0u);
    ASSERT_LT(offset, 1ull << 30);
  }
}

TEST(DiskMarkResultJson, KeysInOrderWithReadFirstAndNonFiniteAsNull) {
  // The initializer gives each read figure before its write figure. Comparing the text, not parsed
  // values, also pins the key order and the form of 2.0.
  Json json = disk_mark_result_json({1.5, 2.0, std::nan(""), 0.25, 64.0, std::numeric_limits<double>::infinity()});
  EXPECT_EQ(core::to_compact(json),
            R"({"seqRead":1.5,"seqWrite":2.0,"rndRead":null,"rndWrite":0.25,"rndReadIops":64.0,"rndWriteIops":null})");
}

TEST_F(DiskMarkTest, SuccessfulRunSendsFiveStagesAndLeavesNoScratchFile) {
  ScopedPerfClock clock(stepping_clock(50ms));
  std::uintmax_t size_at_read = 0;
  // The "seqRead" event comes after the sequential writes, so the size taken here is that of the
  // fully written file.
  auto listener = shell::listen_event("diskmark-event", [&](const Json& payload) {
    if (payload["stage"] == "seqRead") size_at_read = fs::file_size(scratch());
  });
  auto result = disk_mark_body("c:", small_plan());
  ASSERT_TRUE(result) << result.error();

  std::vector<Json> payloads = events_.payloads("diskmark-event");
  ASSERT_EQ(payloads.size(), 5u);
  const std::uint32_t pcts[] = {0, 25, 50, 75, 100};
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(core::to_compact(payloads[i]),
              core::to_compact(Json{{"stage", ALL_STAGES[i]}, {"pct", pcts[i]}}));
  }
  // "c:" is accepted as it is written: the scratch file is c:\QuorvantDiskTest.tmp.
  EXPECT_EQ(size_at_read, 4 * MIB);
  // symlink_status does not follow links, so even a dangling link left at this path would fail the
  // check.
  EXPECT_FALSE(fs::exists(fs::symlink_status(scratch())));

  // Each random phase: a start reading, then one per operation; the 20th reading is a whole
  // second later, so 19 operations over the 21 readings' 1.05 s.
  EXPECT_DOUBLE_EQ(result->rnd_read_iops, 19 / 1.05);
  EXPECT_DOUBLE_EQ(result->rnd_write_iops, 19 / 1.05);
  // Rates are in MiB per second: 19 / 1.05 is about 18.095 operations, times 4096 bytes over 1 MiB
  // gives about 0.0707. Dividing by 256, the number of 4 KiB blocks in a MiB, is the same sum.
  EXPECT_DOUBLE_EQ(result->rnd_read, result->rnd_read_iops * 4096 / MIB);
  EXPECT_DOUBLE_EQ(result->rnd_write, result->rnd_write_iops / 256);
  EXPECT_GT(result->seq_write, 0);
  EXPECT_GT(result->seq_read, 0);
}

// The writes continue the reads' offsets and write what the last read left in the block; the file
// at "done" (before it is closed and deleted) shows where they went.
TEST_F(DiskMarkTest, RandomWritesContinueTheReadsSequenceWithTheLastReadBlock) {
  // With 50 ms per reading both random phases make exactly 19 operations, which is what lets the
  // expected file be worked out below.
  ScopedPerfClock clock(stepping_clock(50ms));
  std::string at_done;
  auto listener = shell::listen_event("diskmark-event", [&](const Json& payload) {
    if (payload["stage"] == "done") at_done = read_text(scratch());
  });
  DiskMarkPlan plan = small_plan();
  ASSERT_TRUE(disk_mark_body("C:", plan));

  // The sequential phase leaves the 1 MiB pattern repeated four times; the random writes are then
  // replayed on top of it.
  std::string expected;
  auto block = aligned_pattern_buffer(MIB);
  for (std::size_t i = 0; i < plan.seq_blocks; ++i)
    expected.append(reinterpret_cast<const char*>(block->bytes().data()), MIB);
  RandomOffsets offsets(plan.offset_mask);
  std::uint64_t last_read = 0;
  for (int i = 0; i < 19; ++i) last_read = offsets.next();
  // The block is copied out before any replacement, as the writes may land on the place it was
  // read from.
  const std::string written = expected.substr(last_read, 4096);
  // The same generator carries on, so the writes use draws 20 to 38. A fresh one would repeat the
  // read offsets.
  for (int i = 0; i < 19; ++i) expected.replace(offsets.next(), 4096, written);
  ASSERT_EQ(at_done.size(), expected.size());
  EXPECT_TRUE(at_done == expected);
}

// A drive text has to be a letter and a colon, and the table has to call the drive fixed. D: has a
// folder but is removable, Q: is not in the table, and A: is refused although the table says
// fixed. The refusal comes before the first stage event.
TEST_F(DiskMarkTest, TextsThatAreNotAFixedDriveAreRefusedBeforeAnything) {
  fs::create_directories(machine() / "drives" / "D");
  set_machine_setting("drives", {{"A", {{"type", "fixed"}}}, {"C", {{"type", "fixed"}}}, {"D", {{"type", "removable"}}},
                                 {"E", {{"type", "remote"}}}});
  for (const char* drive : {"C", "C:\\", "c:\\", "D:", "E:", "A:", "Q:", "", "CC:", "\\\\host\\share"}) {
    SCOPED_TRACE(drive);
    auto result = disk_mark_body(drive, small_plan());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Такого локального диска нет");
  }
  EXPECT_TRUE(events_.payloads("diskmark-event").empty());
  EXPECT_FALSE(fs::exists(scratch('C')));
  EXPECT_FALSE(fs::exists(scratch('D')));
}

TEST_F(DiskMarkTest, FailedStepsGiveTheSystemTextSendNothingAfterAndLeaveNoFile) {
  ScopedPerfClock clock(stepping_clock(50ms));
  // G: is fixed by the table but has no folder behind it.
  set_machine_setting("drives", {{"C", {{"type", "fixed"}}},
                                 {"G", {{"type", "fixed"}, {"freeBytes", 1'000'000'000ull}, {"totalBytes", 2'000'000'000ull}}}});
  struct Case {
    const char* name;
    const char* drive;
    bool full_drive;    // the drive takes the first MiB and no more
    bool short_file;    // a 1 MiB file with offsets anywhere below 1 GiB
    std::string error;
    std::vector<std::string> stages;
  };
  // The stages show how far a run got, since a stage is announced before its work starts: a
  // missing folder still yields "seqWrite". In the full drive case the first 1 MiB block fits and
  // a later one gives EFBIG.
  const Case cases[] = {
      {"write fails part-way", "C:", true, false, platform::system_error_text(EFBIG), {"seqWrite"}},
      {"random read past the end", "C:", false, true, "failed to fill whole buffer", {"seqWrite", "seqRead", "rndRead"}},
      {"drive folder missing", "G:", false, false, platform::system_error_text(ENOENT), {"seqWrite"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::EventRecorder events;
    // The limit ends with the iteration, so it does not reach the next case's run.
    std::optional<testing::ScopedFileSizeLimit> full;
    if (c.full_drive) full.emplace(1024 * 1024);
    DiskMarkPlan plan = small_plan();
    // A 1 MiB file covers 1 in 1024 of the offsets below 1 GiB, so a random read soon falls
    // outside it.
    if (c.short_file) {
      plan.seq_blocks = 1;
      plan.offset_mask = RandomOffsets::FULL_MASK;
    }
    auto result = disk_mark_body(c.drive, plan);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
    std::vector<std::string> sent;
    for (const Json& payload : events.payloads("diskmark-event")) sent.push_back(payload["stage"]);
    EXPECT_EQ(sent, c.stages);
    EXPECT_FALSE(fs::exists(fs::symlink_status(scratch())));
  }
}

// Both spellings mean the same drive and therefore the same scratch file. Interleaved runs would
// mix their stages, so the full list twice over shows that one run finished before the other
// began.
TEST_F(DiskMarkTest, RunsOnOneDriveTakeTurns) {
  ScopedPerfClock clock(stepping_clock(50ms));
  std::expected<DiskMarkResult, std::string> first, second;
  {
    // The threads join at the closing brace, before the results are read.
    std::jthread a([&] { first = disk_mark_body("C:", small_plan()); });
    std::jthread b([&] { second = disk_mark_body("c:", small_plan()); });
  }
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  std::vector<std::string> twice = ALL_STAGES;
  twice.insert(twice.end(), ALL_STAGES.begin(), ALL_STAGES.end());
  EXPECT_EQ(stages(), twice);
  EXPECT_FALSE(fs::exists(scratch()));
}

}  // namespace
}  // namespace quorvant::perf
