/*
 * Runs the benchmark at two levels: its pure parts (the scoring loop and the result's JSON) with
 * plain tests, and the whole run through BenchTest with a plan of almost no work. The whole-run
 * tests look at three outcomes together: the returned result or error text, the stages recorded as
 * events, and whether bench.tmp is gone afterwards. The runs share that one scratch path, so the
 * tests also cover runs that overlap and runs that follow a failure.
 */
#include "perf/bench.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

#include "bench_fixture.h"
#include "perf_clock.h"
#include "core/json.h"
#include "platform/fs.h"
#include "shell/events.h"
#include "support/file_size_limit.h"

namespace quorvant::perf {
namespace {

namespace fs = std::filesystem;

// Returns the keys in the object's own iteration order, so comparing with a list also checks the
// order of the fields.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

const std::vector<std::string> RESULT_KEYS = {"cpuSingle", "cpuMulti", "threads", "ramGbs", "diskWrite", "diskRead"};
// The disk stage is announced before its file work, so a failed disk step still shows "disk"; the
// run then ends without "gpu".
const std::vector<std::string> FAILED_DISK_STAGES = {"cpu1", "cpuN", "ram", "disk"};

TEST(CpuScoreLoop, RunsAtLeastItsSecondsAndCountsWholeChunks) {
  auto start = std::chrono::steady_clock::now();
  std::uint64_t rounds = cpu_score_loop(1, *platform::system_clock());
  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_GE(elapsed, std::chrono::seconds(1));
  EXPECT_GT(rounds, 0u);
  // The loop looks at the clock only between chunks of a million rounds, so its count is a
  // multiple of that.
  EXPECT_EQ(rounds % 1'000'000, 0u);
}

TEST(CpuScoreLoop, ZeroSecondsDoesNoChunk) { EXPECT_EQ(cpu_score_loop(0, *platform::system_clock()), 0u); }

TEST(CpuScoreLoop, CountsWholeChunksUntilTheFirstReadingOfItsWholeSeconds) {
  struct Case {
    const char* name;
    std::uint64_t seconds;
    std::vector<std::int64_t> readings_ms;  // the start, then one before each chunk
    std::uint64_t chunks;
  };
  // In the first case the readings 400 and 999 each allow a chunk, and 1000 ends the loop with 2;
  // 5000 is not needed. In the second, 1999 ms still counts as one whole second of the two asked
  // for, so the loop goes on until 2000. Time is measured from the first reading: a start at 700
  // ends at 1700.
  const Case cases[] = {
      {"stops at exactly one second", 1, {0, 400, 999, 1000, 5000}, 2},
      {"a fraction short of the seconds runs on", 2, {0, 1999, 1999, 2000}, 2},
      {"late first reading", 1, {0, 1500}, 0},
      {"start not at zero", 1, {700, 1600, 1699, 1700}, 2},
      {"one chunk at most beyond", 5, {0, 4999, 6000}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cpu_score_loop(c.seconds, *scripted_clock(c.readings_ms)), c.chunks * 1'000'000);
  }
}

TEST(BenchResultJson, KeysInOrderAndNonFiniteFiguresAsNull) {
  // Both infinities and NaN are covered, since JSON has no number for any of them.
  BenchResult result{1.5, std::numeric_limits<double>::infinity(), 8, std::nan(""), 250.0, -std::numeric_limits<double>::infinity()};
  Json json = bench_result_json(result);
  EXPECT_EQ(keys_of(json), RESULT_KEYS);
  EXPECT_EQ(core::to_compact(json),
            R"({"cpuSingle":1.5,"cpuMulti":null,"threads":8,"ramGbs":null,"diskWrite":250.0,"diskRead":null})");
}

TEST_F(BenchTest, SuccessfulRunSendsFiveStagesInOrderAndLeavesNoScratchFile) {
  auto result = run_benchmark_body(quick_plan());
  ASSERT_TRUE(result) << result.error();

  std::vector<Json> payloads = events_.payloads("bench-event");
  // The count must hold before the loop, which indexes expected by the payload's position.
  ASSERT_EQ(payloads.size(), 5u);
  const std::pair<const char*, int> expected[] = {{"cpu1", 0}, {"cpuN", 15}, {"ram", 40}, {"disk", 52}, {"gpu", 75}};
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    EXPECT_EQ(keys_of(payloads[i]), (std::vector<std::string>{"stage", "pct"}));
    EXPECT_EQ(payloads[i]["stage"], expected[i].first);
    EXPECT_EQ(payloads[i]["pct"], expected[i].second);
  }

  EXPECT_EQ(result->threads, 2u);
  EXPECT_GT(result->disk_write, 0);
  EXPECT_GT(result->disk_read, 0);
  EXPECT_TRUE(std::isfinite(result->disk_write) && std::isfinite(result->disk_read));
  EXPECT_EQ(result->ram_gbs, 0);  // no copy within zero seconds
  // No round fits in zero nominal seconds: 0 / 0 is no figure, and the reply says null.
  Json json = bench_result_json(*result);
  EXPECT_TRUE(json["cpuSingle"].is_null());
  EXPECT_TRUE(json["cpuMulti"].is_null());
  EXPECT_FALSE(fs::exists(fs::symlink_status(scratch_file())));
}

TEST_F(BenchTest, ThreadCountIsTheProcessorCountAndAtLeastOne) {
  // A processor count of 0 still gives one thread, so the multi-thread stage has a worker.
  const std::pair<unsigned, std::uint64_t> cases[] = {{0, 1}, {1, 1}, {3, 3}};
  for (auto [processors, threads] : cases) {
    BenchPlan plan = quick_plan();
    plan.processors = processors;
    auto result = run_benchmark_body(plan);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->threads, threads) << processors;
  }
}

TEST_F(BenchTest, WorkerThreadsCountWholeChunksOfTheirSeconds) {
  BenchPlan plan = quick_plan();
  plan.cpu_multi_seconds = 1;
  plan.processors = 3;
  auto result = run_benchmark_body(plan);
  ASSERT_TRUE(result) << result.error();
  // Millions of rounds per nominal second, summed over three threads that each did whole chunks.
  EXPECT_GT(result->cpu_multi, 0);
  // With one nominal second the score is the summed rounds divided by a million. Three threads
  // that did 2, 2 and 3 chunks would give exactly 7, so a fraction would mean a partial chunk was
  // counted.
  EXPECT_DOUBLE_EQ(result->cpu_multi, std::round(result->cpu_multi));
}

TEST_F(BenchTest, FailedWriteGivesTheSystemTextAndNoGpuStage) {
  // The drive takes the first MiB of the scratch file and no more.
  testing::ScopedFileSizeLimit full(1024 * 1024);
  auto result = run_benchmark_body(quick_plan());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), platform::system_error_text(EFBIG));
  EXPECT_EQ(stages(), FAILED_DISK_STAGES);
  EXPECT_FALSE(fs::exists(fs::symlink_status(scratch_file())));
}

TEST_F(BenchTest, ScratchFileThatCannotBeCreatedGivesTheSystemTextAndKeepsTheFolder) {
  // A folder of that name is not the run's file: it is neither opened nor deleted.
  fs::create_directories(scratch_file() / "inside");
  auto result = run_benchmark_body(quick_plan());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), platform::system_error_text(EISDIR));
  EXPECT_EQ(stages(), FAILED_DISK_STAGES);
  EXPECT_TRUE(fs::is_directory(scratch_file() / "inside"));
}

// Two runs at once would share bench.tmp: the second waits for the first instead.
TEST_F(BenchTest, RunsStartedTogetherTakeTurns) {
  std::expected<BenchResult, std::string> first, second;
  {
    // Each jthread joins when the inner block closes, so both results are complete before they are
    // read below.
    std::jthread a([&] { first = run_benchmark_body(quick_plan()); });
    std::jthread b([&] { second = run_benchmark_body(quick_plan()); });
  }
  EXPECT_TRUE(first) << first.error();
  EXPECT_TRUE(second) << second.error();
  // Two full sequences back to back; runs that overlapped would mix their stages.
  std::vector<std::string> expected = {"cpu1", "cpuN", "ram", "disk", "gpu", "cpu1", "cpuN", "ram", "disk", "gpu"};
  EXPECT_EQ(stages(), expected);
}

TEST_F(BenchTest, FailedRunLeavesRoomForTheNext) {
  {
    // The limit lasts only for this block. It has to be lifted before the second run, which must
    // be able to write its file.
    testing::ScopedFileSizeLimit full(1024 * 1024);
    ASSERT_FALSE(run_benchmark_body(quick_plan()));
  }
  auto next = run_benchmark_body(quick_plan());
  EXPECT_TRUE(next) << next.error();
}

}  // namespace
}  // namespace quorvant::perf
