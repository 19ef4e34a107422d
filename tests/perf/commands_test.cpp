/*
 * Calls the perf commands by name through the shell dispatcher and checks their JSON replies,
 * error texts and events. The fixtures register the commands and, for the benchmark and the disk
 * speed test, swap in a short plan that the command then picks up. Those plans are state outside
 * the fixture, so each SetUp that sets one is paired with a TearDown that puts the default back.
 * The last tests cover the frame rate commands in the portable edition.
 */
#include "perf/commands.h"

#include <cerrno>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "bench_fixture.h"
#include "core/json.h"
#include "perf/disk_mark.h"
#include "perf_commands.h"
#include "planted_scratch.h"
#include "platform/fs.h"
#include "shell/command.h"
#include "support/file_size_limit.h"

namespace quorvant::perf {
namespace {

namespace fs = std::filesystem;

// Gives run_benchmark the quick plan for the length of one test. The command takes no arguments,
// so the plan has to be set on the side before the call.
class RunBenchmarkCommand : public BenchTest {
 protected:
  void SetUp() override {
    BenchTest::SetUp();
    register_perf_commands_once();
    set_command_bench_plan(quick_plan());
  }
  void TearDown() override {
    // Without this reset, a later test in the same process would run with the quick plan.
    set_command_bench_plan(BenchPlan{});
    BenchTest::TearDown();
  }
};

TEST_F(RunBenchmarkCommand, IsATaskWithoutArguments) {
  const shell::Command* command = shell::find_command("run_benchmark");
  ASSERT_NE(command, nullptr);
  EXPECT_EQ(command->mode, shell::RunMode::task);
  EXPECT_FALSE(command->installed_only);
}

TEST_F(RunBenchmarkCommand, RepliesTheResultRecordAfterTheStages) {
  auto reply = shell::invoke_command("run_benchmark", Json::object());
  ASSERT_TRUE(reply) << reply.error();
  std::vector<std::string> keys;
  for (const auto& [key, value] : reply->items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"cpuSingle", "cpuMulti", "threads", "ramGbs", "diskWrite", "diskRead"}));
  // The quick plan names two processors, which become two threads.
  EXPECT_EQ((*reply)["threads"], 2);
  // The disk figures must be JSON floating-point numbers even when a speed happens to be whole.
  EXPECT_TRUE((*reply)["diskWrite"].is_number_float());
  EXPECT_TRUE((*reply)["diskRead"].is_number_float());
  EXPECT_EQ(stages(), (std::vector<std::string>{"cpu1", "cpuN", "ram", "disk", "gpu"}));
  EXPECT_FALSE(fs::exists(fs::symlink_status(scratch_file())));
}

TEST_F(RunBenchmarkCommand, RepliesTheSystemTextOfAFailedDiskStep) {
  testing::ScopedFileSizeLimit full(1024 * 1024);  // the drive takes a MiB and no more
  auto reply = shell::invoke_command("run_benchmark", Json::object());
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), platform::system_error_text(EFBIG));
  EXPECT_EQ(stages(), (std::vector<std::string>{"cpu1", "cpuN", "ram", "disk"}));
  EXPECT_FALSE(fs::exists(fs::symlink_status(scratch_file())));
}

// Whatever another process put at bench.tmp's name: nothing is written or deleted through a link,
// which the run refuses as its disk stage's failure; anything else there is replaced by a file of
// the run's own.
TEST_F(RunBenchmarkCommand, APlantedScratchFileIsNeverWrittenThrough) {
  const fs::path outside = temp_.path() / "outside";
  for (const PlantedScratch& planted : planted_scratches()) {
    SCOPED_TRACE(planted.name);
    // The outside folder is prepared again for each case, then recorded, so one case cannot affect
    // the comparison of the next.
    make_outside(outside);
    const auto before = outside_files(outside);
    // A recorder of its own for each case keeps sent to this run's stages; the fixture's events_
    // spans the whole test.
    testing::EventRecorder events;
    planted.plant(scratch_file(), outside);
    auto reply = shell::invoke_command("run_benchmark", Json::object());
    std::vector<std::string> sent;
    for (const Json& payload : events.payloads("bench-event")) sent.push_back(payload["stage"]);
    if (planted.link) {
      ASSERT_FALSE(reply);
      // The text says that writing through a link is not carried out, followed by the host path of
      // the scratch file.
      EXPECT_EQ(reply.error(), "запись через ссылку не выполняется: " + scratch_file().string());
      EXPECT_EQ(sent, (std::vector<std::string>{"cpu1", "cpuN", "ram", "disk"}));
      // The refusal leaves the link itself in place, so the test removes it to free the name for
      // the next case.
      EXPECT_TRUE(fs::is_symlink(scratch_file()));
      fs::remove(scratch_file());
    } else {
      EXPECT_TRUE(reply) << reply.error();
      EXPECT_EQ(sent.back(), "gpu");
      // Checked with symlink_status, which does not follow links, so a dangling link left behind
      // would count as existing.
      EXPECT_FALSE(fs::exists(fs::symlink_status(scratch_file())));
    }
    // Holds for both outcomes: neither a refused link nor a replaced file may change what lies
    // outside.
    EXPECT_EQ(outside_files(outside), before);
  }
}

// Runs the disk commands on the test machine's drive C with a reduced plan, so a real measurement
// takes seconds.
class DiskCommands : public testing::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    register_perf_commands_once();
    DiskMarkPlan plan;  // the real clock, a small file
    plan.seq_blocks = 4;
    plan.random_seconds = 1;
    // A value ANDed with this mask keeps bits 12 to 21, which makes it a multiple of 4096 below 4
    // MiB.
    plan.offset_mask = 0x003FF000;
    set_command_disk_mark_plan(plan);
  }
  void TearDown() override {
    set_command_disk_mark_plan(DiskMarkPlan{});
    MachineTest::TearDown();
  }
  // The host path of the file that the command itself names C:\QuorvantDiskTest.tmp in its
  // messages.
  fs::path scratch() const { return machine() / "drives" / "C" / "QuorvantDiskTest.tmp"; }
  testing::EventRecorder events_;
};

TEST_F(DiskCommands, StressDrivesListsTheDefaultMachinesC) {
  const shell::Command* command = shell::find_command("stress_drives");
  ASSERT_NE(command, nullptr);
  EXPECT_EQ(command->mode, shell::RunMode::sync);
  auto reply = shell::invoke_command("stress_drives", Json::object());
  ASSERT_TRUE(reply) << reply.error();
  ASSERT_TRUE(reply->is_array());
  // The size has to be certain before element 0 is read.
  ASSERT_EQ(reply->size(), 1u);
  EXPECT_EQ((*reply)[0]["letter"], "C:");
  EXPECT_GT((*reply)[0]["totalGb"].get<double>(), 0);
}

TEST_F(DiskCommands, DiskMarkMeasuresTheDefaultMachinesC) {
  auto reply = shell::invoke_command("disk_mark", Json{{"drive", "C:"}});
  ASSERT_TRUE(reply) << reply.error();
  for (const char* key : {"seqRead", "seqWrite", "rndRead", "rndWrite", "rndReadIops", "rndWriteIops"}) {
    SCOPED_TRACE(key);
    ASSERT_TRUE((*reply)[key].is_number());
    EXPECT_GT((*reply)[key].get<double>(), 0);
  }
  // Four measurements and the closing "done" make five events.
  EXPECT_EQ(events_.payloads("diskmark-event").size(), 5u);
  EXPECT_FALSE(fs::exists(scratch()));
  // The message says that there is no such local disk. Calling error() directly relies on the call
  // failing, since error() needs an expected that holds no value.
  EXPECT_EQ(shell::invoke_command("disk_mark", Json{{"drive", "Q:"}}).error(), "Такого локального диска нет");
}

TEST_F(DiskCommands, TwoRunsOnOneDriveBothSucceedOneAfterTheOther) {
  std::expected<Json, std::string> first, second;
  {
    std::jthread a([&] { first = shell::invoke_command("disk_mark", Json{{"drive", "C:"}}); });
    // The lower-case letter names the same drive, so runs have to take turns whatever the case.
    // Otherwise both would work on one scratch file.
    std::jthread b([&] { second = shell::invoke_command("disk_mark", Json{{"drive", "c:"}}); });
  }
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  std::vector<std::string> stages;
  for (const Json& payload : events_.payloads("diskmark-event")) stages.push_back(payload["stage"]);
  // One whole sequence, then the other: a second run that started early would put its seqWrite
  // before the first run's "done".
  EXPECT_EQ(stages, (std::vector<std::string>{"seqWrite", "seqRead", "rndRead", "rndWrite", "done", "seqWrite",
                                              "seqRead", "rndRead", "rndWrite", "done"}));
  EXPECT_FALSE(fs::exists(scratch()));
}

// The disk speed test's scratch file in the drive's root, which every user can write, as bench.tmp.
TEST_F(DiskCommands, APlantedScratchFileIsNeverWrittenThrough) {
  const fs::path outside = temp_.path() / "outside";
  for (const PlantedScratch& planted : planted_scratches()) {
    SCOPED_TRACE(planted.name);
    make_outside(outside);
    const auto before = outside_files(outside);
    testing::EventRecorder events;
    planted.plant(scratch(), outside);
    auto reply = shell::invoke_command("disk_mark", Json{{"drive", "C:"}});
    std::vector<std::string> sent;
    for (const Json& payload : events.payloads("diskmark-event")) sent.push_back(payload["stage"]);
    if (planted.link) {
      ASSERT_FALSE(reply);
      EXPECT_EQ(reply.error(), "запись через ссылку не выполняется: C:\\QuorvantDiskTest.tmp");
      // The scratch file is refused during the first measurement, so no later stage and no "done"
      // is sent.
      EXPECT_EQ(sent, std::vector<std::string>{"seqWrite"});
      EXPECT_TRUE(fs::is_symlink(scratch()));
      fs::remove(scratch());
    } else {
      EXPECT_TRUE(reply) << reply.error();
      EXPECT_EQ(sent.size(), 5u);
      EXPECT_FALSE(fs::exists(fs::symlink_status(scratch())));
    }
    EXPECT_EQ(outside_files(outside), before);
  }
}

}  // namespace
}  // namespace quorvant::perf

namespace quorvant::perf {
namespace {

// Only registration is needed here: these tests set no plan and record no events.
class PortableFpsCommands : public testing::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    register_perf_commands_once();
  }
};

// This program links the portable edition: the monitor's start and status are refused there,
// while its settings and its stop answer.
TEST_F(PortableFpsCommands, StartAndStatusAreRefusedTheRestAnswers) {
  for (const char* name : {"fps_start", "fps_status"}) {
    SCOPED_TRACE(name);
    auto reply = shell::invoke_command(name, Json::object());
    ASSERT_FALSE(reply);
    // The text says that this works only in the installed version of Quorvant.
    EXPECT_EQ(reply.error(), "Работает только в установленной версии Quorvant");
  }
  // Stopping with no monitor started is a success whose reply is JSON null, not an error.
  EXPECT_EQ(shell::invoke_command("fps_stop", Json::object()), Json(nullptr));
  auto config = shell::invoke_command("fps_config", Json::object());
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ((*config)["hotkey"], "Shift+F11");
}

// The overlay command reads its argument before the edition guard.
TEST_F(PortableFpsCommands, OverlayReportsAMalformedShowBeforeTheEdition) {
  // A string where a boolean belongs gives the argument error, although the edition would refuse
  // the call as well.
  auto malformed = shell::invoke_command("fps_overlay", Json{{"show", "yes"}});
  ASSERT_FALSE(malformed);
  EXPECT_TRUE(malformed.error().starts_with("invalid args `show` for command `fps_overlay`")) << malformed.error();
  // With a well-formed argument the same command gets as far as the edition check.
  auto refused = shell::invoke_command("fps_overlay", Json{{"show", true}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Работает только в установленной версии Quorvant");
}

}  // namespace
}  // namespace quorvant::perf
