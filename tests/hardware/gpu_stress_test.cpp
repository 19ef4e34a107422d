#include "hardware/gpu_stress.h"

#include <future>
#include <gtest/gtest.h>

#include "core/path_text.h"
#include "core/sha256.h"
#include "gpu_tool_fixture.h"
#include "hardware/gpu_tester.h"
#include "hardware/timing.h"
#include "platform/fs.h"
#include "platform/shared_file.h"
#include "shell/command.h"
#include "shell/data_dir.h"
#include "shell/payloads.h"
#include "support/event_recorder.h"
#include "support/eventually.h"
#include "support/lock_holder.h"

namespace quorvant::hardware {
namespace {

using namespace std::chrono_literals;
using quorvant::testing::EventRecorder;

// The fixed 8.0 GB is what the event test counts on: with vram at 50 percent the tool reports
// vramTestGb 4.0.
Json adapter(int index, const std::string& name, const std::string& kind = "discrete") {
  return Json{{"index", index}, {"name", name}, {"kind", kind}, {"vramGb", 8.0}};
}

// One integrated and one discrete adapter, short ticks.
Json two_adapters() {
  // Index 2 stands at list position 1, so a mix-up of position and index shows. At 20 s per tick a
  // one-minute run gives three ticks.
  return Json{{"adapters", {adapter(0, "Intel UHD", "integrated"), adapter(2, "NVIDIA GeForce RTX 3060")}},
              {"tickMs", 5},
              {"secsPerTick", 20}};
}

class GpuStressTest : public fixture::GpuToolTest {
 protected:
  // The expected name is built from the payload's tag, so it follows the packed tool and needs no
  // edit when the tag changes.
  std::string tool_path() const {
    return core::join_path(bin_dir(), "quorvant-gpu-" + std::string(shell::gpu_tester_payload().tag) + ".exe");
  }
  std::string recorded_digest() const { return std::string(shell::gpu_tester_payload().files[0].sha256); }
  // Waits for the run's last event and for its reader to be gone; the run's events.
  std::vector<Json> run_to_end(EventRecorder& events) {
    // EXPECT, because ASSERT can't be used in a function that returns a value. After a timeout the
    // events so far still come back, possibly none, which is why callers check for empty before
    // back().
    EXPECT_TRUE(no_job_named("gpu-stress-reader"));
    return events.payloads("gpu-stress-event");
  }
  static std::vector<std::string> kinds(const std::vector<Json>& events) {
    std::vector<std::string> out;
    // An "ev" that isn't a string is shown as its JSON text, so the number 5 becomes "5";
    // get<std::string>() would throw on it.
    for (const auto& e : events) out.push_back(e["ev"].is_string() ? e["ev"].get<std::string>() : e["ev"].dump());
    return out;
  }
};

TEST_F(GpuStressTest, FirstUseUnpacksTheToolAndRemovesOtherVersions) {
  // Both leftovers carry another tag, one as a finished program and one as a half-written file.
  // The unrelated text file must survive the clean-up.
  write_text(std::filesystem::path(bin_dir()) / "quorvant-gpu-0123456789abcdef.exe", "old");
  write_text(std::filesystem::path(bin_dir()) / "quorvant-gpu-0123456789abcdef.tmp", "half");
  write_text(std::filesystem::path(bin_dir()) / "other.txt", "kept");
  auto path = ensure_gpu_tester();
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, tool_path());
  EXPECT_EQ(core::sha256_hex(read_text(*path)), recorded_digest());
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(bin_dir())) names.push_back(e.path().filename().string());
  // directory_iterator gives no fixed order, so the names are sorted before the whole folder is
  // compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"other.txt", std::filesystem::path(tool_path()).filename().string()}));
}

TEST_F(GpuStressTest, TamperedOrDeletedToolIsRestoredBeforeTheNextStart) {
  write_tester(two_adapters());
  // Each round begins with a whole tool from ensure_gpu_tester, so the second doesn't depend on
  // what the first left.
  for (bool tamper : {true, false}) {
    SCOPED_TRACE(tamper ? "tampered" : "deleted");
    ASSERT_TRUE(ensure_gpu_tester());
    // The planted script prints valid JSON, so an answer alone wouldn't show which program ran;
    // index 2 in the second entry does.
    if (tamper) write_text(tool_path(), "#!/bin/sh\necho '[]'\n");
    else std::filesystem::remove(tool_path());
    auto list = gpu_list_body();
    ASSERT_TRUE(list) << list.error();
    EXPECT_EQ((*list)[1]["index"], 2);  // the real tool answered
    EXPECT_EQ(core::sha256_hex(read_text(tool_path())), recorded_digest());
  }
}

// The check before every start of the tool takes its unpacking lock: one that another copy keeps
// makes the list answer, after a bounded wait, that the other copy is busy with it.
TEST_F(GpuStressTest, AnUnpackingLockAnotherCopyKeepsEndsTheListWithAMessage) {
  write_tester(two_adapters());
  // Unpacked before the lock is taken, so the list meets the lock at its check of a tool that is
  // already there.
  ASSERT_TRUE(ensure_gpu_tester());
  const std::string lock = shell::data_file_path("unpack-gpu.lock");
  auto holder = quorvant::testing::LockHolder::hold(lock);
  ASSERT_TRUE(holder) << holder.error();
  // Runs on its own thread, so that a list that never gives up becomes a failed wait here and not
  // a hung test.
  auto answer = std::async(std::launch::async, [] { return shell::invoke_command("gpu_list", Json::object()); });
  bool answered = answer.wait_for(platform::LOCK_WAIT + quorvant::testing::wait_limit()) == std::future_status::ready;
  // This must come before the ASSERT below: leaving the test destroys the future, and a future
  // from std::async waits for its thread to finish.
  holder = std::unexpected("released");  // lets a list that never gave up end
  ASSERT_TRUE(answered) << "gpu_list was still waiting for the lock";
  auto list = answer.get();
  ASSERT_FALSE(list);
  EXPECT_NE(list.error().find(platform::lock_busy_text(lock)), std::string::npos) << list.error();
}

// Another program of the user renames its own program over the checked tool the moment it starts.
TEST_F(GpuStressTest, AProgramRenamedOverTheToolAfterItsCheckNeverRuns) {
  write_tester(two_adapters());
  ASSERT_TRUE(ensure_gpu_tester());
  std::filesystem::path canary = temp_.path() / "planted-ran";
  // The race is armed before the command and strikes at the next start. The planted script leaves
  // a file behind, so even a run whose output is lost would be noticed.
  race_at_next_start(tool_path(), "#!/bin/sh\necho planted > '" + canary.string() + "'\n");
  auto list = shell::invoke_command("gpu_list", Json::object());
  // Checked first: without the swap the remaining checks would pass and prove nothing.
  ASSERT_TRUE(race_took_place());
  ASSERT_TRUE(list) << list.error();
  EXPECT_EQ((*list)[1]["index"], 2);  // the tool the build packed answered
  EXPECT_FALSE(std::filesystem::exists(canary));
}

TEST_F(GpuStressTest, ListIsPassedOnUnchangedAndNonsenseIsNoAnswer) {
  write_tester(two_adapters());
  auto list = shell::invoke_command("gpu_list", Json::object());
  ASSERT_TRUE(list) << list.error();
  EXPECT_EQ(*list, Json::parse(R"([{"index":0,"name":"Intel UHD","kind":"integrated","vramGb":8.0},
                                   {"index":2,"name":"NVIDIA GeForce RTX 3060","kind":"discrete","vramGb":8.0}])"));
  // Builds arrays inside arrays: nested(2) is "[[]]". The cases below put the limit between 128
  // levels, accepted even with blanks and a line end around them, and 129, refused.
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // The text with a NUL byte is given its length, 7 (three characters, the NUL, three more); built
  // from the bare literal it would end at the NUL and be the valid "[1]".
  struct Case {
    std::string text;
    bool answers;
  } cases[] = {{"not json", false},         {"", false},
               {"[1] [2]", false},          {std::string("[1]\0[2]", 7), false},
               {nested(129), false},        {" " + nested(128) + "\r\n", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 20));
    write_tester(Json{{"listText", c.text}});
    auto answer = gpu_list_body();
    // ASSERT, since error() may be read only when there is no value.
    ASSERT_EQ(answer.has_value(), c.answers);
    if (!c.answers) {
      EXPECT_EQ(answer.error(), "тестер видеокарты не ответил");
    }
  }
}

TEST_F(GpuStressTest, StartArgumentsBecomeTheToolCommandLine) {
  write_tester(two_adapters());
  // A missing adapter and a null one both leave out "--adapter". Minutes become seconds, so 2
  // gives "120", and 0 is passed on as "0".
  struct Case {
    Json args;
    std::vector<std::string> line;
  } cases[] = {
      {{{"minutes", 1}, {"mode", "both"}, {"load", 80}, {"vram", 50}},
       {"--stdin", "--seconds", "60", "--mode", "both", "--load", "80", "--vram", "50"}},
      {{{"adapter", nullptr}, {"minutes", 0}, {"mode", "compute"}, {"load", 100}, {"vram", 0}},
       {"--stdin", "--seconds", "0", "--mode", "compute", "--load", "100", "--vram", "0"}},
      {{{"adapter", 2}, {"minutes", 2}, {"mode", "vram"}, {"load", 5}, {"vram", 90}},
       {"--stdin", "--seconds", "120", "--mode", "vram", "--load", "5", "--vram", "90", "--adapter", "2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    // The tool's log grows with each start, so it is removed to let every case expect exactly one
    // line.
    std::filesystem::remove(machine() / "gpu-tester.log");
    EventRecorder events;
    auto started = shell::invoke_command("gpu_start", c.args);
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ(*started, Json(nullptr));
    auto run = run_to_end(events);
    EXPECT_EQ(tester_starts(), std::vector<std::vector<std::string>>{c.line});
    ASSERT_FALSE(run.empty());
    EXPECT_EQ(run.back(), (Json{{"ev", "done"}, {"reason", "time"}, {"msg", ""}}));
  }
}

TEST_F(GpuStressTest, MinutesThatOverflowAreRefusedBeforeAnythingStarts) {
  write_tester(two_adapters());
  // Times 60 this is 18446744073709551660, past the largest 64-bit value, 18446744073709551615.
  // One minute less gives 18446744073709551600, which fits.
  Json args{{"minutes", 307445734561825861ull}, {"mode", "both"}, {"load", 100}, {"vram", 50}};
  EXPECT_EQ(shell::invoke_command("gpu_start", args).error(), "слишком долгий тест");
  EXPECT_TRUE(tester_starts().empty());
  args["minutes"] = 307445734561825860ull;  // the largest that fits: the run starts (and is stopped)
  EventRecorder events;
  ASSERT_TRUE(shell::invoke_command("gpu_start", args));
  // The first event shows that the tool is up, so its start is in the log before the log is read.
  ASSERT_TRUE(events.wait_for("gpu-stress-event"));
  // Position 2 is the value after "--stdin" and "--seconds".
  EXPECT_EQ(tester_starts().at(0).at(2), "18446744073709551600");
  gpu_stop_body();
  run_to_end(events);
}

TEST_F(GpuStressTest, EventsFollowTheToolsLines) {
  write_tester(two_adapters());
  EventRecorder events;
  // The values are adapter, minutes, mode, load and vram, in that order.
  ASSERT_TRUE(gpu_start_body({2, 1, "both", 100, 50}));
  auto run = run_to_end(events);
  EXPECT_EQ(kinds(run), (std::vector<std::string>{"start", "tick", "tick", "tick", "done"}));
  EXPECT_EQ(run[0], Json::parse(R"({"ev":"start","gpu":"NVIDIA GeForce RTX 3060","kind":"discrete","backend":"Sim",
                                     "driver":"sim","vramTotalGb":8.0,"vramTestGb":4.0,"refBad":0})"));
  // The third tick: 3 times 20 s gives sec 60.
  EXPECT_EQ(run[3], Json::parse(R"({"ev":"tick","sec":60,"tflops":10.25,"gbps":350.5,"errors":0,"vramErrors":0,"loops":3})"));
}

TEST_F(GpuStressTest, ToolEndingWithoutADoneLineGetsTheSyntheticEnd) {
  // Without a usable done line the end is made up from the exit code, written as 32-bit hex: 255
  // gives 0xff and -1 gives 0xffffffff. A done line that did arrive stands as it is, even without
  // a reason or with exit code 7 after it, and no second end follows.
  struct Case {
    Json scenario;
    std::vector<std::string> kinds;
    Json last;
  } cases[] = {
      {{{"fault", "crashBeforeAny"}, {"exitCode", 1}}, {"done"}, {{"ev", "done"}, {"reason", "crash"}, {"msg", "код 0x1"}}},
      {{{"fault", "crashBeforeAny"}, {"exitCode", 255}}, {"done"}, {{"ev", "done"}, {"reason", "crash"}, {"msg", "код 0xff"}}},
      {{{"fault", "crashBeforeAny"}, {"exitCode", -1}}, {"done"}, {{"ev", "done"}, {"reason", "crash"}, {"msg", "код 0xffffffff"}}},
      {{{"fault", "crashAfterDone"}, {"exitCode", 7}}, {"start", "tick", "done"}, {{"ev", "done"}, {"reason", "time"}, {"msg", ""}}},
      {{{"fault", "doneWithoutReason"}}, {"start", "tick", "done"}, {{"ev", "done"}, {"msg", ""}}},
      {{{"fault", "evNotString"}}, {"start", "5", "done"}, {{"ev", "done"}, {"reason", "crash"}, {"msg", "код 0x0"}}},
      // A value followed by a NUL byte and more is not JSON: neither the ticks nor the done line count.
      {{{"fault", "nulTail"}}, {"start", "done"}, {{"ev", "done"}, {"reason", "crash"}, {"msg", "код 0x3"}}},
  };
  // Taken by reference because the loop completes each scenario. With 60 s per tick, a one-minute
  // run has a single tick.
  for (auto& c : cases) {
    SCOPED_TRACE(c.scenario.dump());
    c.scenario["adapters"] = {adapter(0, "GPU")};
    c.scenario["tickMs"] = 1;
    c.scenario["secsPerTick"] = 60;
    write_tester(c.scenario);
    EventRecorder events;
    ASSERT_TRUE(gpu_start_body({std::nullopt, 1, "both", 100, 50}));
    auto run = run_to_end(events);
    EXPECT_EQ(kinds(run), c.kinds);
    ASSERT_FALSE(run.empty());
    EXPECT_EQ(run.back(), c.last);
  }
}

// A line that is not UTF-8 ends the reading: the run ends with the synthetic crash line.
TEST_F(GpuStressTest, LineThatIsNotUtf8EndsTheReading) {
  // Undisturbed, one minute at 20 s per tick would give three ticks; the single one expected below
  // shows that nothing after the bad line was read.
  write_tester({{"adapters", {adapter(0, "GPU")}}, {"tickMs", 1}, {"secsPerTick", 20}, {"fault", "invalidUtf8"}});
  EventRecorder events;
  auto started = shell::invoke_command("gpu_start", Json{{"minutes", 1}, {"mode", "both"}, {"load", 100}, {"vram", 50}});
  ASSERT_TRUE(started) << started.error();
  auto run = run_to_end(events);
  EXPECT_EQ(kinds(run), (std::vector<std::string>{"start", "tick", "done"}));
  ASSERT_FALSE(run.empty());
  EXPECT_EQ(run.back()["reason"], "crash");
}

TEST_F(GpuStressTest, SecondStartIsRefusedWhileTheToolLivesAndAllowedAfterItEnded) {
  // Ten minutes at 1 s per tick are 600 ticks of 20 ms, about 12 s of real time, so the tool is
  // still alive when the second start is tried.
  write_tester({{"adapters", {adapter(0, "GPU")}}, {"tickMs", 20}, {"secsPerTick", 1}});
  EventRecorder events;
  ASSERT_TRUE(gpu_start_body({std::nullopt, 10, "both", 100, 50}));
  ASSERT_TRUE(events.wait_for("gpu-stress-event"));  // it runs
  EXPECT_EQ(gpu_start_body({std::nullopt, 1, "both", 100, 50}).error(), "тест видеокарты уже идёт");
  EXPECT_EQ(tester_starts().size(), 1u);
  gpu_stop_body();
  auto run = run_to_end(events);
  EXPECT_EQ(run.back()["reason"], "stop");
  // Ended by itself, without gpu_stop: the next start runs.
  write_tester({{"adapters", {adapter(0, "GPU")}}, {"tickMs", 1}, {"secsPerTick", 60}});
  ASSERT_TRUE(gpu_start_body({std::nullopt, 1, "both", 100, 50}));
  // The wait for the reader's end comes before the next start, which would be refused while this
  // run lives.
  run_to_end(events);
  EXPECT_TRUE(gpu_start_body({std::nullopt, 1, "both", 100, 50}));
  run_to_end(events);
  // The log is never cleared here: the stopped run and the two short ones make three, and the
  // refused start left no line.
  EXPECT_EQ(tester_starts().size(), 3u);
}

TEST_F(GpuStressTest, StopWithoutARunDoesNothing) {
  // The result equals null only if it holds a value, so an error would fail here too.
  EXPECT_EQ(shell::invoke_command("gpu_stop", Json::object()), Json(nullptr));
  EXPECT_TRUE(tester_starts().empty());
}

TEST_F(GpuStressTest, SilentToolIsKilledAfterTheGraceAndFreesTheSlot) {
  HwTiming timing = default_hw_timing();
  // Shortened so the kill comes quickly. The fixture's teardown puts the default timing back for
  // the next test.
  timing.tool_stop_grace = 300ms;
  set_hw_timing(timing);
  write_tester({{"adapters", {adapter(0, "GPU")}}, {"fault", "hang"}});
  EventRecorder events;
  ASSERT_TRUE(gpu_start_body({std::nullopt, 10, "both", 100, 50}));
  ASSERT_TRUE(events.wait_for("gpu-stress-event"));
  gpu_stop_body();  // returns at once; the tool has not read its stop
  // Waits for the second event: the first came from the start, and the hanging tool sends no done
  // line of its own.
  auto last = events.wait_for("gpu-stress-event", 2, 20s);
  ASSERT_TRUE(last);
  // Although a stop was asked for, a killed tool is reported as a crash with its exit code, not
  // with the reason "stop".
  EXPECT_EQ(*last, (Json{{"ev", "done"}, {"reason", "crash"}, {"msg", "код 0x1"}}));
  run_to_end(events);
  write_tester({{"adapters", {adapter(0, "GPU")}}, {"tickMs", 1}, {"secsPerTick", 60}});
  // A start that succeeds is the proof that the killed run no longer counts as running.
  EXPECT_TRUE(gpu_start_body({std::nullopt, 1, "both", 100, 50}));
  run_to_end(events);
}

}  // namespace
}  // namespace quorvant::hardware
