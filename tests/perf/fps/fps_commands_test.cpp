// The monitor through the dispatcher, with the PresentMon stand-in of the hardware payload playing
// the machine root's scenario in real time.
#include <thread>

#include <gtest/gtest.h>

#include "../perf_commands.h"
#include "core/json.h"
#include "fps_fixture.h"
#include "perf/fps_capture.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "shell/background.h"
#include "shell/command.h"
#include "shell/payloads.h"
#include "support/event_recorder.h"
#include "support/eventually.h"

namespace quorvant::perf {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the commands as the program would and judges them by the "fps-tick" events that events_
// records. Those events pile up over a whole test, so a test that starts the monitor more than
// once must count from where it stands.
class FpsCommands : public FpsTest {
 protected:
  // Elevated is the default here because a start without it yields the rights message instead of
  // frames; the one test about that turns it off again.
  void SetUp() override {
    FpsTest::SetUp();
    register_perf_commands_once();
    set_machine_setting("elevated", true);
    set_fps_app(fake_desktop());
  }
  // The locator is set for the whole process, so one replaced by a test would otherwise reach the
  // tests after it.
  void TearDown() override {
    set_presentmon_locator(default_presentmon_program);
    FpsTest::TearDown();
  }
  // Waits until the monitor's threads of earlier starts have ended.
  void wait_for_no_jobs() {
    EXPECT_TRUE(testing::eventually([&] { return jobs_named("fps-") == 0; }, "the end of the monitor's threads"))
        << jobs_named("fps-") << " still run";
  }
  void scenario(const Json& script) { write_text(machine() / "presentmon.json", script.dump()); }
  // A steady frame time makes the figures easy to foresee: 10 ms gives 1000 / 10 = 100 frames a
  // second, for the average and the lows alike.
  static Json game(double frame_ms) {
    return {{"processes", {{{"pid", 4242}, {"app", "game.exe"}, {"frameMs", frame_ms}}}}};
  }
  // A failed command is recorded as a failure here, because the null returned for it looks just
  // like the good reply of fps_start and fps_stop.
  Json call(const char* name) {
    auto reply = shell::invoke_command(name, Json::object());
    EXPECT_TRUE(reply) << name << ": " << reply.error();
    return reply.value_or(Json());
  }
  // Waits for a tick that satisfies `done`; the tick, or null after 30 s.
  template <class Done>
  Json tick_where(Done done) {
    auto end = std::chrono::steady_clock::now() + 30s;
    // n counts from 1, so ticks recorded before the call are examined too, in order. A condition
    // that an earlier tick already meets is satisfied at once.
    for (std::size_t n = 1; std::chrono::steady_clock::now() < end; ++n) {
      auto tick = events_.wait_for("fps-tick", n, 30s);
      if (!tick) break;
      if (done(*tick)) return *tick;
    }
    return Json();
  }
  // Counts by prefix: "fps-" takes in all of the monitor's threads, "fps-presentmon" leaves out
  // the ticker.
  std::size_t jobs_named(std::string_view prefix) {
    std::size_t n = 0;
    for (const std::string& name : shell::running_background_jobs()) n += name.starts_with(prefix);
    return n;
  }
  testing::EventRecorder events_;
};

// Another program of the user renames its own program over the checked PresentMon as it starts.
TEST_F(FpsCommands, AProgramRenamedOverPresentMonAfterItsCheckNeverRuns) {
  scenario(game(10.0));
  set_presentmon_locator(default_presentmon_program);
  auto folder = shell::ensure_hw_payload();
  ASSERT_TRUE(folder) << folder.error();
  // The planted script's only act is to create this file, so its absence shows that the script did
  // not run.
  fs::path canary = temp_.path() / "planted-ran";
  // The payload must be unpacked before this, so that there is a program to rename over, and the
  // race set up before fps_start, which sets it off.
  race_at_next_start(fs::path(*folder) / "PresentMon" / "PresentMon.exe", "#!/bin/sh\necho planted > '" + canary.string() + "'\n");
  EXPECT_EQ(call("fps_start"), Json(nullptr));
  Json tick = tick_where([](const Json& t) { return t["app"] == "game.exe" && t["fps"].is_number(); });
  EXPECT_EQ(call("fps_stop"), Json(nullptr));
  wait_for_no_jobs();
  // Without this check the test could pass because the rename never happened, and the missing
  // canary would prove nothing.
  ASSERT_TRUE(race_took_place());
  EXPECT_TRUE(tick.is_object()) << "the PresentMon the build packed did not measure the game";
  EXPECT_FALSE(fs::exists(canary));
}

// Another program of the user puts a link to a folder of its own, with its own program in it, in
// place of PresentMon's folder: the PresentMon the build packed is what measures.
TEST_F(FpsCommands, AProgramBehindALinkedPresentMonFolderNeverRuns) {
  scenario(game(10.0));
  set_presentmon_locator(default_presentmon_program);
  auto folder = shell::ensure_hw_payload();
  ASSERT_TRUE(folder) << folder.error();
  fs::path canary = temp_.path() / "planted-ran";
  const fs::path presentmon = fs::path(*folder) / "PresentMon";
  // The link stands before fps_start, unlike the rename above, which strikes during the start.
  lead_elsewhere(presentmon, presentmon / "PresentMon.exe", "#!/bin/sh\necho planted > '" + canary.string() + "'\n");
  EXPECT_EQ(call("fps_start"), Json(nullptr));
  Json tick = tick_where([](const Json& t) { return t["app"] == "game.exe" && t["fps"].is_number(); });
  EXPECT_EQ(call("fps_stop"), Json(nullptr));
  wait_for_no_jobs();
  EXPECT_TRUE(tick.is_object()) << "the PresentMon the build packed did not measure the game";
  EXPECT_FALSE(fs::exists(canary));
  // The link itself must be gone after the start, not merely passed over.
  EXPECT_FALSE(fs::is_symlink(presentmon));
}

TEST_F(FpsCommands, StartBringsTheScriptedGameStopEndsEverything) {
  scenario(game(10.0));
  EXPECT_EQ(call("fps_start"), Json(nullptr));
  // The first ticks can come before any frame has been read, so this waits for one with a figure
  // instead of taking the first.
  Json tick = tick_where([](const Json& t) { return t["app"] == "game.exe" && t["fps"].is_number(); });
  ASSERT_TRUE(tick.is_object()) << "no tick measured the game";
  EXPECT_DOUBLE_EQ(tick["fps"].get<double>(), 100.0);
  EXPECT_DOUBLE_EQ(tick["frametime"].get<double>(), 10.0);
  EXPECT_EQ(tick["presentmon"], "ok");
  EXPECT_TRUE(tick["ramTotalMb"].is_number());
  EXPECT_EQ(tick["recording"], nullptr);

  Json status = call("fps_status");
  EXPECT_EQ(status["app"], "game.exe");
  EXPECT_EQ(status["presentmon"], "ok");
  std::vector<std::string> keys, tick_keys;
  for (auto& [k, v] : status.items()) keys.push_back(k);
  for (auto& [k, v] : tick.items()) tick_keys.push_back(k);
  // The vectors compare in order, so fps_status and the tick must have the same keys in the same
  // sequence.
  EXPECT_EQ(keys, tick_keys);

  int pid = 0;
  {
    // The pid is read before the stop, while the child is still there to ask. The block ends the
    // lock, so the test does not hold the child's mutex while fps_stop ends that child.
    std::lock_guard lock(fps_state().child_mutex);
    ASSERT_TRUE(fps_state().child);
    pid = fps_state().child->pid();
  }
  EXPECT_EQ(call("fps_stop"), Json(nullptr));
  // Checked with no waiting: PresentMon must be gone by the time fps_stop returns, while the
  // threads may take a little longer.
  EXPECT_FALSE(platform::process_running(pid));
  wait_for_no_jobs();  // the readers and the ticker end by themselves
  Json stopped = call("fps_status");
  EXPECT_EQ(stopped["presentmon"], "off");
  EXPECT_EQ(stopped["app"], nullptr);
  EXPECT_EQ(stopped["fps"], nullptr);
  EXPECT_TRUE(stopped["graph"].empty());
}

TEST_F(FpsCommands, AStartWhileRunningStartsNothingMore) {
  EXPECT_EQ(call("fps_start"), Json(nullptr));
  // The second start is no error; it replies like the first and leaves one ticker and one reader.
  EXPECT_EQ(call("fps_start"), Json(nullptr));
  EXPECT_EQ(jobs_named("fps-ticker"), 1u);
  EXPECT_EQ(jobs_named("fps-presentmon-reader"), 1u);
  // With no scenario PresentMon only prints its header: honest empty figures.
  Json tick = tick_where([](const Json&) { return true; });
  EXPECT_EQ(tick["presentmon"], "ok");
  EXPECT_EQ(tick["app"], nullptr);
}

TEST_F(FpsCommands, AStopAndAnImmediateStartKeepOk) {
  scenario(game(10.0));
  call("fps_start");
  // The game must have been seen first, so that the first start's reader is truly at work when the
  // stop comes.
  ASSERT_TRUE(tick_where([](const Json& t) { return t["app"] == "game.exe"; }).is_object());
  call("fps_stop");
  call("fps_start");
  // Only ticks from here on count. With 7 recorded, the wait is for the 11th and indexes 7 to 10
  // are checked. An old reader that still wrote its stopped message would show up in one of them.
  std::size_t seen = events_.payloads("fps-tick").size();
  // The old readers end meanwhile; the new start's status must stay "ok" for several ticks.
  ASSERT_TRUE(events_.wait_for("fps-tick", seen + 4, 30s));
  for (std::size_t i = seen; i < seen + 4; ++i) EXPECT_EQ(events_.payloads("fps-tick")[i]["presentmon"], "ok");
  EXPECT_EQ(jobs_named("fps-presentmon-reader"), 1u);
}

TEST_F(FpsCommands, NotElevatedGivesTheRightsMessage) {
  set_machine_setting("elevated", false);
  scenario(game(10.0));
  call("fps_start");
  Json tick = tick_where([](const Json& t) { return t["presentmon"] != "ok"; });
  EXPECT_EQ(tick["presentmon"], PRESENTMON_RIGHTS_MESSAGE);
}

TEST_F(FpsCommands, PresentMonThatCannotStartIsReportedWhileTicksGoOn) {
  struct Case {
    const char* name;
    PresentMonLocator locator;
    // Only the beginning is compared, because after the colon the first case goes on with a reason
    // that is not fixed here. In the second case the locator's own error is the status.
    std::string status_start;
  };
  const Case cases[] = {
      {"missing program", [] { return std::expected<std::string, std::string>((fs::temp_directory_path() / "none" / "PresentMon.exe").string()); },
       "PresentMon не запустился: "},
      {"payload not unpacked", [] { return std::expected<std::string, std::string>(std::unexpect, "нет места на диске"); },
       "нет места на диске"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_presentmon_locator(c.locator);
    // Ticks of the case before are still recorded and carry its status, so the check starts after
    // them.
    std::size_t before = events_.payloads("fps-tick").size();
    call("fps_start");
    ASSERT_TRUE(events_.wait_for("fps-tick", before + 2, 30s));  // the ticker runs on
    for (std::size_t i = before; i < before + 2; ++i) {
      std::string status = events_.payloads("fps-tick")[i]["presentmon"];
      EXPECT_TRUE(status.starts_with(c.status_start)) << status;
    }
    EXPECT_EQ(jobs_named("fps-presentmon"), 0u);
    // A start while the monitor runs does nothing, so without this stop the next case would never
    // try its own locator.
    call("fps_stop");
    wait_for_no_jobs();
  }
}

TEST_F(FpsCommands, PresentMonEndingByItselfIsStopped) {
  Json script = game(5.0);
  // The program leaves by itself after three rows with no fps_stop, so the end of its output
  // arrives while the monitor still counts as running.
  script["exitAfterRows"] = 3;
  scenario(script);
  call("fps_start");
  Json tick = tick_where([](const Json& t) { return t["presentmon"] != "ok"; });
  EXPECT_EQ(tick["presentmon"], PRESENTMON_STOPPED_MESSAGE);
}

// A row that is not UTF-8 ends the reading as PresentMon's end would, though it goes on.
TEST_F(FpsCommands, ARowThatIsNotUtf8EndsTheCapture) {
  Json script = game(10.0);
  script["processes"].push_back({{"pid", 77}, {"app", "x"}, {"frameMs", 10.0}, {"startMs", 300}});
  // JSON text can hold only Unicode, so a name that is not UTF-8 cannot stand in "app"; its bytes
  // are given apart as hexadecimal text under the pid.
  script["appBytes"] = {{"77", "67ff6d652e657865"}};
  scenario(script);
  call("fps_start");
  Json tick = tick_where([](const Json& t) { return t["presentmon"] != "ok"; });
  EXPECT_EQ(tick["presentmon"], PRESENTMON_STOPPED_MESSAGE);
  call("fps_stop");
  wait_for_no_jobs();
}

TEST_F(FpsCommands, RecordingWhenCsvIsOn) {
  // The cached record is what the monitor gets, so recording is switched on without an fps.json,
  // and before fps_start.
  FpsConfig config;
  config.csv = true;
  cache_fps_config(config);
  scenario(game(10.0));
  call("fps_start");
  Json tick = tick_where([](const Json& t) { return t["app"] == "game.exe" && t["fps"].is_number(); });
  ASSERT_TRUE(tick["recording"].is_string());
  fs::path file = platform::host_path(tick["recording"].get<std::string>());
  EXPECT_EQ(file.parent_path(), platform::host_path(platform::documents_dir()) / "Quorvant FPS");
  call("fps_stop");
  // Read only after the stop, when the recording has ended.
  std::string text = read_text(file);
  // At a steady 10 ms the three frame rates agree at 100.0 with one decimal, and the frame time
  // follows with two.
  EXPECT_NE(text.find(",game.exe,100.0,100.0,100.0,10.00,"), std::string::npos) << text;
}

}  // namespace
}  // namespace quorvant::perf
