#include "perf/stress.h"

#include <cerrno>
#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "core/json.h"
#include "perf_clock.h"
#include "perf_commands.h"
#include "planted_scratch.h"
#include "platform/system_info.h"
#include "shell/background.h"
#include "shell/command.h"
#include "support/event_recorder.h"
#include "support/eventually.h"
#include "support/file_size_limit.h"
#include "support/test_machine.h"

namespace quorvant::perf {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using quorvant::testing::eventually;

TEST(MemoryStressWords, HalfTheAvailableMemoryAtMostEightGigabytes) {
  struct Case {
    const char* name;
    std::uint64_t total;
    std::uint64_t available;
    std::uint64_t words;
  };
  const Case cases[] = {
      {"4 GB available", 16'000'000'000, 4'000'000'000, 250'000'000},
      {"32 GB available", 64'000'000'000, 32'000'000'000, 1'000'000'000},
      {"exactly the cap", 40'000'000'000, 16'000'000'000, 1'000'000'000},
      {"nothing available", 8'000'000'000, 0, 0},
      {"more available than total: a negative share", 8'000'000'000, 9'000'000'000, 0},
      {"no memory at all", 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(memory_stress_words({c.total, c.available}), c.words);
  }
}

TEST(RamPattern, VerifyCountsEachWrongWordOncePerSweep) {
  std::vector<std::uint64_t> words(1000);
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> errors{0};
  EXPECT_TRUE(ram_write_pattern(words, 3, stop));
  EXPECT_EQ(words[7], 7 ^ (3 * 0xA5A55A5ADEADBEEFull));
  EXPECT_TRUE(ram_verify_pattern(words, 3, errors, stop));
  EXPECT_EQ(errors.load(), 0u);

  words[0] ^= 1;
  words[500] = 0;
  words[999] += 1;
  EXPECT_TRUE(ram_verify_pattern(words, 3, errors, stop));
  EXPECT_EQ(errors.load(), 3u);
  EXPECT_TRUE(ram_verify_pattern(words, 3, errors, stop));
  EXPECT_EQ(errors.load(), 6u);
  // Checked against another pass's pattern, every word is wrong.
  errors = 0;
  EXPECT_TRUE(ram_verify_pattern(words, 4, errors, stop));
  EXPECT_EQ(errors.load(), 1000u);
}

TEST(RamPattern, WriteAndVerifyLookAtTheStopFlagAfterWordZeroOfEachStretch) {
  std::vector<std::uint64_t> words(16);
  std::atomic<bool> stop{false};
  ASSERT_TRUE(ram_write_pattern(words, 1, stop));
  stop = true;
  std::vector<std::uint64_t> stopped(16, 7);
  EXPECT_FALSE(ram_write_pattern(stopped, 1, stop));
  EXPECT_EQ(stopped[0], 1 * 0xA5A55A5ADEADBEEFull);  // word 0 was written; word 1 was not reached
  EXPECT_EQ(stopped[1], 7u);
  words[0] = ~words[0];
  words[5] = ~words[5];
  std::atomic<std::uint64_t> errors{0};
  EXPECT_FALSE(ram_verify_pattern(words, 1, errors, stop));
  EXPECT_EQ(errors.load(), 1u);  // word 0 was checked; word 5 was not reached
}

TEST(StressCpuPercent, BusyShareOfTheInterval) {
  struct Case {
    const char* name;
    std::optional<SystemTimesSample> before, after;
    double percent;
  };
  const Case cases[] = {
      {"a quarter idle", SystemTimesSample{100, 1000}, SystemTimesSample{200, 1400}, 75.0},
      {"all idle", SystemTimesSample{0, 0}, SystemTimesSample{500, 500}, 0.0},
      {"all busy", SystemTimesSample{10, 10}, SystemTimesSample{10, 1010}, 100.0},
      {"total did not grow", SystemTimesSample{10, 1000}, SystemTimesSample{20, 1000}, 0.0},
      {"no first sample", std::nullopt, SystemTimesSample{20, 1000}, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DOUBLE_EQ(stress_cpu_percent(c.before, c.after), c.percent);
  }
}

TEST(StressLimit, MinutesTimesSixtyWithZeroAsOneAndNoWrap) {
  EXPECT_EQ(stress_limit_seconds(0), 60u);
  EXPECT_EQ(stress_limit_seconds(1), 60u);
  EXPECT_EQ(stress_limit_seconds(90), 5400u);
  EXPECT_EQ(stress_limit_seconds(std::numeric_limits<std::uint64_t>::max() / 60 + 1), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(stress_limit_seconds(std::numeric_limits<std::uint64_t>::max()), std::numeric_limits<std::uint64_t>::max());
}

TEST(StressTickJson, KeysInOrderAndNonFiniteAsNull) {
  StressTick tick{3, 42.5, std::nan(""), 16.0, 0.0, 2, true, "stopped"};
  EXPECT_EQ(core::to_compact(stress_tick_json(tick)),
            R"({"seconds":3,"cpu":42.5,"ramUsed":null,"ramTotal":16.0,"diskMbs":0.0,"errors":2,"done":true,"reason":"stopped"})");
}

class StressTest : public testing::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    // Fixed readings: 8 GB of which 2 GB available; processor times that do not move.
    write_text(temp_.path() / "proc" / "stat", "cpu  100 0 100 800 0 0 0 0 0 0\n");
    write_text(temp_.path() / "proc" / "meminfo", "MemTotal: 7812500 kB\nMemAvailable: 1953125 kB\n");
    set_machine_setting("procRoot", (temp_.path() / "proc").string());
  }
  void TearDown() override {
    stress_stop();
    time_.allow(1000);
    wait_for_stress_end();
    set_perf_clock(platform::system_clock());
    MachineTest::TearDown();
  }
  void use_manual_time() { set_perf_clock(time_.clock()); }
  // Lets `seconds` of the monitor's sleeps pass: it sleeps in tenths, to see a stop.
  void allow_seconds(std::size_t seconds) { time_.allow(seconds * 10); }
  std::vector<Json> ticks() const { return events_.payloads("stress-event"); }
  // Waits for the n-th tick and returns it.
  Json tick(std::size_t n) {
    auto got = events_.wait_for("stress-event", n, 30s);
    EXPECT_TRUE(got) << "tick " << n << " did not come";
    return got.value_or(Json());
  }
  fs::path scratch() const { return machine() / "drives" / "C" / "QuorvantStress.tmp"; }

  ManualTime time_;
  testing::EventRecorder events_;
};

TEST_F(StressTest, TicksEverySecondUntilTheTimeIsUpThenNoMore) {
  use_manual_time();
  for (std::uint64_t minutes : {0u, 1u}) {
    SCOPED_TRACE(minutes);
    testing::EventRecorder events;
    ASSERT_TRUE(stress_start_body({false, false, false, minutes, "ignored"}));
    allow_seconds(60);
    ASSERT_TRUE(events.wait_for("stress-event", 60, 30s));
    wait_for_stress_end();
    std::vector<Json> all = events.payloads("stress-event");
    ASSERT_EQ(all.size(), 60u);
    for (std::size_t i = 0; i < all.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(all[i]["seconds"], i + 1);
      EXPECT_EQ(all[i]["done"], i + 1 == 60);
      EXPECT_EQ(all[i]["reason"], i + 1 == 60 ? "time" : "");
    }
    EXPECT_DOUBLE_EQ(all[0]["ramTotal"].get<double>(), 8.0);
    EXPECT_DOUBLE_EQ(all[0]["ramUsed"].get<double>(), 6.0);
    EXPECT_EQ(all[0]["cpu"], 0.0);  // the fixture's times do not grow
    EXPECT_EQ(all[0]["diskMbs"], 0.0);
    EXPECT_EQ(all[0]["errors"], 0);
  }
}

// The stop is seen after the monitor's next tenth of a second, not at its next whole tick.
TEST_F(StressTest, StopEndsWithinATenthAndASecondStartIsAcceptedOnTheLastTick) {
  use_manual_time();
  ASSERT_TRUE(stress_start_body({false, false, false, 5, ""}));
  allow_seconds(2);
  EXPECT_EQ(tick(2)["reason"], "");
  EXPECT_EQ(stress_start_body({false, false, false, 5, ""}).error(), "Стресс-тест уже идёт");
  stress_stop();
  time_.allow(1);
  Json last = tick(3);
  EXPECT_EQ(last["seconds"], 2);  // 2.1 s
  EXPECT_EQ(last["done"], true);
  EXPECT_EQ(last["reason"], "stopped");
  ASSERT_TRUE(stress_start_body({false, false, false, 5, ""}));  // on the last tick: accepted, stop cleared
  allow_seconds(1);
  EXPECT_EQ(tick(4)["reason"], "");
  EXPECT_EQ(tick(4)["seconds"], 1);
}

TEST_F(StressTest, StopWhileIdleThenANormalStart) {
  use_manual_time();
  stress_stop();
  ASSERT_TRUE(stress_start_body({false, false, false, 1, ""}));
  allow_seconds(1);
  Json first = tick(1);
  EXPECT_EQ(first["seconds"], 1);
  EXPECT_EQ(first["done"], false);
}

TEST_F(StressTest, ProcessorAndMemoryWorkersRunUntilStoppedWithoutErrors) {
  use_manual_time();
  // 8 GB total, 2 GB available by the fixture: the real worker would take 1 GB; a small machine
  // keeps the test light.
  write_text(temp_.path() / "proc" / "meminfo", "MemTotal: 100000 kB\nMemAvailable: 32768 kB\n");
  ASSERT_TRUE(stress_start_body({true, true, false, 1, ""}));
  allow_seconds(2);
  tick(2);
  stress_stop();
  time_.allow(1);
  EXPECT_EQ(tick(3)["reason"], "stopped");
  wait_for_stress_end();
  EXPECT_EQ(ticks().back()["errors"], 0);
}

TEST_F(StressTest, WorkersAndMonitorAreNamedBackgroundJobsThatTheOwnerCanStop) {
  use_manual_time();
  write_text(temp_.path() / "proc" / "meminfo", "MemTotal: 100000 kB\nMemAvailable: 32768 kB\n");
  ASSERT_TRUE(stress_start_body({true, true, false, 1, ""}));
  std::vector<std::string> jobs = shell::running_background_jobs();
  EXPECT_EQ(std::count(jobs.begin(), jobs.end(), "stress-cpu"), std::max(1u, platform::logical_processor_count()));
  EXPECT_EQ(std::count(jobs.begin(), jobs.end(), "stress-ram"), 1);
  EXPECT_EQ(std::count(jobs.begin(), jobs.end(), "stress-monitor"), 1);
  // A stop through the owner is the test's stop: the monitor's next tick ends it.
  std::thread stopper([] { shell::stop_all_background(); });
  for (std::size_t n = 1;; ++n) {
    if (n == 30) {
      ADD_FAILURE() << "the owner's stop did not end the test";
      time_.allow(1000);
      break;
    }
    allow_seconds(1);
    Json t = tick(n);
    if (t["done"] == true) {
      EXPECT_EQ(t["reason"], "stopped");
      break;
    }
  }
  stopper.join();
  for (const std::string& name : shell::running_background_jobs()) EXPECT_EQ(name.rfind("stress-", 0), std::string::npos) << name;
  ASSERT_TRUE(stress_start_body({false, false, false, 1, ""}));  // everything joined: a new test starts
}

TEST_F(StressTest, DriveWorkerCountsItsBytesAndLeavesNoFile) {
  StressCounters counters;
  std::atomic<bool> stop{false};
  std::jthread worker([&] { disk_stress_worker("c:", counters, stop, 4); });
  EXPECT_TRUE(eventually([&] { return counters.bytes.load() >= 16 * 1024 * 1024; }));
  EXPECT_TRUE(fs::exists(scratch()));
  stop = true;
  worker.join();
  EXPECT_EQ(counters.errors.load(), 0u);
  EXPECT_EQ(counters.bytes.load() % (1024 * 1024), 0u);
  EXPECT_FALSE(fs::exists(scratch()));
}

// A drive that takes no more data ends each write phase; the reads still run and nothing counts.
TEST_F(StressTest, AFullDriveEndsTheWritePhaseAndCountsNoError) {
  testing::ScopedFileSizeLimit full(1024 * 1024);  // one block of each pass fits
  StressCounters counters;
  std::atomic<bool> stop{false};
  std::jthread worker([&] { disk_stress_worker("C:", counters, stop, 4); });
  EXPECT_TRUE(eventually([&] { return counters.bytes.load() >= 3 * 4 * 1024 * 1024; }));  // three passes of reads
  stop = true;
  worker.join();
  EXPECT_EQ(counters.errors.load(), 0u);
  EXPECT_FALSE(fs::exists(fs::symlink_status(scratch())));
}

TEST_F(StressTest, DriveTextsThatAreNotAFixedDriveCountOneAndTouchNothing) {
  fs::create_directories(machine() / "drives" / "D");
  set_machine_setting("drives", {{"C", {{"type", "fixed"}}}, {"D", {{"type", "removable"}}}});
  const std::string host_share = (temp_.path() / "share").string();
  fs::create_directories(host_share);
  for (const std::string& drive : {std::string("\\\\host\\share"), std::string("C:\\Windows"), std::string("Q:"),
                                   std::string("D:"), host_share}) {
    SCOPED_TRACE(drive);
    StressCounters counters;
    std::atomic<bool> stop{false};
    disk_stress_worker(drive, counters, stop, 4);  // ends by itself
    EXPECT_EQ(counters.errors.load(), 1u);
    EXPECT_EQ(counters.bytes.load(), 0u);
  }
  EXPECT_FALSE(fs::exists(machine() / "drives" / "C" / "Windows" / "QuorvantStress.tmp"));
  EXPECT_FALSE(fs::exists(machine() / "drives" / "D" / "QuorvantStress.tmp"));
  EXPECT_TRUE(fs::is_empty(host_share));
}

// The real clock: the worker has the whole first second to give up on the drive.
TEST_F(StressTest, MissingDriveShowsOneErrorAndNoBytesInTheTicks) {
  ASSERT_TRUE(stress_start_body({false, false, true, 1, "Q:"}));
  Json first = tick(1);
  EXPECT_EQ(first["errors"], 1);
  EXPECT_EQ(first["diskMbs"], 0.0);
}

// Through the dispatcher with the real clock, as the page starts it.
class StressCommands : public StressTest {
 protected:
  void SetUp() override {
    StressTest::SetUp();
    register_perf_commands_once();
  }
};

TEST_F(StressCommands, BadArgumentsAreRefusedBeforeAnythingStarts) {
  struct Case {
    const char* name;
    Json args;
    const char* error;
  };
  const Case cases[] = {
      {"missing minutes", {{"cpu", true}, {"ram", false}, {"disk", false}, {"drive", "C:"}},
       "invalid args `minutes` for command `stress_start`: command stress_start missing required key minutes"},
      {"negative minutes", {{"cpu", true}, {"ram", false}, {"disk", false}, {"minutes", -1}, {"drive", "C:"}}, nullptr},
      {"fractional minutes", {{"cpu", true}, {"ram", false}, {"disk", false}, {"minutes", 1.5}, {"drive", "C:"}}, nullptr},
      {"missing drive", {{"cpu", true}, {"ram", false}, {"disk", false}, {"minutes", 1}}, nullptr},
      {"text for a switch", {{"cpu", "yes"}, {"ram", false}, {"disk", false}, {"minutes", 1}, {"drive", "C:"}}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto reply = shell::invoke_command("stress_start", c.args);
    ASSERT_FALSE(reply);
    EXPECT_TRUE(reply.error().starts_with("invalid args `")) << reply.error();
    if (c.error) {
      EXPECT_EQ(reply.error(), c.error);
    }
  }
  // Nothing started: a valid start is accepted.
  use_manual_time();
  EXPECT_EQ(shell::invoke_command("stress_start", Json{{"cpu", false}, {"ram", false}, {"disk", false}, {"minutes", 1}, {"drive", ""}}),
            Json(nullptr));
  EXPECT_EQ(shell::invoke_command("stress_stop", Json::object()), Json(nullptr));
}

// Between two looks at the clock a little time passes, as on a real one: each tick still waits
// for its whole second, and its `seconds` counts 1, 2, 3... whatever the workers do.
TEST_F(StressCommands, TicksCountWholeSecondsFromOneWhenTimeMovesBetweenReadings) {
  struct Case {
    const char* name;
    bool disk;
    const char* drive;
  };
  for (const Case& c : {Case{"no worker", false, ""}, Case{"a missing drive", true, "Q:"}}) {
    SCOPED_TRACE(c.name);
    ScopedPerfClock clock(std::make_shared<DriftingClock>(std::chrono::microseconds(300)));
    testing::EventRecorder events;
    auto started = shell::invoke_command(
        "stress_start", Json{{"cpu", false}, {"ram", false}, {"disk", c.disk}, {"minutes", 1}, {"drive", c.drive}});
    ASSERT_TRUE(started) << started.error();
    ASSERT_TRUE(events.wait_for("stress-event", 60, 30s));
    wait_for_stress_end();
    std::vector<Json> all = events.payloads("stress-event");
    ASSERT_EQ(all.size(), 60u);
    for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i]["seconds"], i + 1) << "tick " << i + 1;
    EXPECT_EQ(all.back()["reason"], "time");
  }
}

TEST_F(StressCommands, ProcessorAndDriveLoadStoppedAfterAFewTicks) {
  set_machine_setting("procRoot", nullptr);  // the real processor times
  auto started = shell::invoke_command("stress_start",
                                       Json{{"cpu", true}, {"ram", false}, {"disk", true}, {"minutes", 1}, {"drive", "C:"}});
  ASSERT_TRUE(started) << started.error();
  tick(2);
  EXPECT_EQ(shell::invoke_command("stress_stop", Json::object()), Json(nullptr));
  auto last = events_.wait_for("stress-event", 3, 30s);
  ASSERT_TRUE(last);
  wait_for_stress_end();
  std::vector<Json> all = ticks();
  EXPECT_EQ(all.back()["reason"], "stopped");
  EXPECT_EQ(all.back()["done"], true);
  for (std::size_t i = 0; i + 1 < all.size(); ++i) EXPECT_EQ(all[i]["done"], false);
  double moved = 0;
  for (const Json& t : all) moved += t["diskMbs"].get<double>();
  EXPECT_GT(moved, 0);
  EXPECT_GT(all[0]["cpu"].get<double>(), 0);
  EXPECT_EQ(all.back()["errors"], 0);
  EXPECT_FALSE(fs::exists(scratch()));
}

// The page's stop while every worker runs and the memory worker is still zeroing or writing its
// share: the end event comes, every worker has been joined and the memory given back, and a start
// on that event is accepted.
TEST_F(StressCommands, StopJoinsEveryWorkerAndGivesTheMemoryBackBeforeTheLastTick) {
  // 1 GB available: the memory worker takes 500 MB, too much to zero or write between two ticks
  // under the sanitizers without looking at the stop.
  write_text(temp_.path() / "proc" / "meminfo", "MemTotal: 4000000 kB\nMemAvailable: 1000000 kB\n");
  const Json all_workers{{"cpu", true}, {"ram", true}, {"disk", true}, {"minutes", 1}, {"drive", "C:"}};
  ASSERT_EQ(shell::invoke_command("stress_start", all_workers), Json(nullptr));
  ASSERT_TRUE(eventually([] { return stress_memory_held() > 0; }));
  EXPECT_EQ(shell::invoke_command("stress_stop", Json::object()), Json(nullptr));
  ASSERT_TRUE(eventually([&] { return !ticks().empty() && ticks().back()["done"] == true; }, "the last tick"));
  EXPECT_EQ(ticks().back()["reason"], "stopped");
  EXPECT_EQ(stress_memory_held(), 0u);
  for (const std::string& name : shell::running_background_jobs())
    EXPECT_TRUE(name == "stress-monitor" || name.rfind("stress-", 0) != 0) << name << " still runs";
  EXPECT_FALSE(fs::exists(scratch()));

  auto again = shell::invoke_command("stress_start", all_workers);
  EXPECT_EQ(again, Json(nullptr)) << (again ? again->dump() : again.error());
  EXPECT_EQ(shell::invoke_command("stress_stop", Json::object()), Json(nullptr));
  wait_for_stress_end();
  EXPECT_EQ(stress_memory_held(), 0u);
}

// A full drive, as the page starts the test: the ticks move data and show no error.
TEST_F(StressCommands, AFullDriveIsNoHardwareError) {
  testing::ScopedFileSizeLimit full(1024 * 1024);
  auto started = shell::invoke_command("stress_start",
                                       Json{{"cpu", false}, {"ram", false}, {"disk", true}, {"minutes", 1}, {"drive", "C:"}});
  ASSERT_TRUE(started) << started.error();
  tick(2);
  EXPECT_EQ(shell::invoke_command("stress_stop", Json::object()), Json(nullptr));
  wait_for_stress_end();
  for (const Json& t : ticks()) EXPECT_EQ(t["errors"], 0) << t.dump();
  EXPECT_FALSE(fs::exists(fs::symlink_status(scratch())));
}

}  // namespace
}  // namespace quorvant::perf

namespace quorvant::perf {
namespace {

// The drive worker's scratch file in the drive's root, which every user can write: a link there
// counts as the worker's failed open and stays as it is; a file there is replaced by the worker's own.
TEST_F(StressCommands, APlantedScratchFileIsNeverWrittenThrough) {
  const fs::path outside = temp_.path() / "outside";
  for (const PlantedScratch& planted : planted_scratches()) {
    SCOPED_TRACE(planted.name);
    make_outside(outside);
    const auto before = outside_files(outside);
    testing::EventRecorder events;
    planted.plant(scratch(), outside);
    auto started = shell::invoke_command("stress_start",
                                         Json{{"cpu", false}, {"ram", false}, {"disk", true}, {"minutes", 1}, {"drive", "C:"}});
    ASSERT_TRUE(started) << started.error();
    const int errors = planted.link ? 1 : 0;
    EXPECT_TRUE(testing::eventually([&] {
      auto all = events.payloads("stress-event");
      return !all.empty() && all.back()["errors"] == errors && (planted.link || all.back()["diskMbs"].get<double>() > 0);
    }));
    EXPECT_EQ(shell::invoke_command("stress_stop", Json::object()), Json(nullptr));
    wait_for_stress_end();
    EXPECT_EQ(events.payloads("stress-event").back()["errors"], errors);
    if (planted.link) {
      EXPECT_TRUE(fs::is_symlink(scratch()));
      fs::remove(scratch());
    } else {
      EXPECT_FALSE(fs::exists(fs::symlink_status(scratch())));
    }
    EXPECT_EQ(outside_files(outside), before);
  }
}

}  // namespace
}  // namespace quorvant::perf
