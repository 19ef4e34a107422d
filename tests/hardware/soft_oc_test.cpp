#include "hardware/soft_oc.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "core/path_text.h"
#include "gpu_tool_fixture.h"
#include "hardware/hwmon.h"
#include "hardware/nvml.h"
#include "hardware/oc.h"
#include "hardware/oc_guard_file.h"
#include "hardware/oc_state.h"
#include "hardware/shutdown.h"
#include "hardware/timing.h"
#include "platform/fs.h"
#include "shell/command.h"
#include "shell/data_dir.h"
#include "support/event_recorder.h"
#include "support/eventually.h"

namespace quorvant::hardware {
namespace {

using namespace std::chrono_literals;
using quorvant::testing::EventRecorder;
using Lines = std::vector<std::string>;
using quorvant::testing::eventually;

const std::string CARD = "NVIDIA GeForce RTX 3060";

Json card(std::int32_t core_top, std::int32_t mem_top, const std::string& name = CARD) {
  return Json{{"name", name},           {"coreOffset", 0},       {"coreOffsetRange", {-200, core_top}},
              {"memOffset", 0},         {"memOffsetRange", {-500, mem_top}}, {"powerLimitMw", 200000},
              {"powerDefaultMw", 200000}, {"powerMinMw", 100000}, {"powerMaxMw", 300000}};
}

// The tool's adapter for NVML card `nvml`, failing core offsets above `core_ok` and memory
// offsets above `mem_ok` (with errors on every tick).
Json tester(std::int32_t core_ok, std::int32_t mem_ok, const std::string& name = CARD) {
  return Json{{"adapters", {{{"index", 0}, {"name", name}, {"kind", "discrete"}, {"vramGb", 12.0}, {"nvml", 0},
                             {"coreLimit", core_ok}, {"memLimit", mem_ok}}}},
              {"tickMs", 1},
              {"secsPerTick", 10}};
}

Json with_fault(Json tool, const std::string& fault) {
  tool["fault"] = fault;
  return tool;
}

std::string step(const std::string& phase, int core, int mem, int n, int total) {
  return "step " + guard_step_text(phase, core, mem) + " " + std::to_string(n) + "/" + std::to_string(total);
}
std::string tested(int core, int mem, bool ok, int errors = 0, const std::string& reason = "time") {
  return "tested " + std::to_string(core) + "/" + std::to_string(mem) + (ok ? " ok " : " fail ") + std::to_string(errors) +
         " " + reason;
}
std::string done(int core, int mem, const std::string& reason) {
  return "done " + std::to_string(core) + "/" + std::to_string(mem) + " " + reason;
}
// A step that passes.
Lines pass(const std::string& phase, int core, int mem, int n, int total) {
  return {step(phase, core, mem, n, total), tested(core, mem, true)};
}
Lines operator+(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class SoftOcTest : public fixture::GpuToolTest {
 protected:
  void TearDown() override {
    set_applied_settings(std::nullopt);
    set_dry_settings(std::nullopt);
    GpuToolTest::TearDown();
  }
  std::string guard_path() const { return shell::data_file_path(OC_GUARD_FILE); }
  // The machine's one card and its tool, its setter calls recording the guard file.
  void machine_with(Json card_json, Json tool) {
    write_nvml({{"devices", {std::move(card_json)}}, {"watchFile", guard_path()}});
    write_tester(tool);
  }
  // Starts a search on card 0 and waits for its end; the events in short form.
  Lines search(EventRecorder& events, std::uint64_t secs = 30) {
    SoftPlan plan;
    plan.test_secs = secs;
    auto started = oc_soft_start_body(plan);
    EXPECT_TRUE(started) << started.error();
    return finish(events);
  }
  Lines finish(EventRecorder& events) {
    EXPECT_TRUE(no_job_named("soft-oc"));
    EXPECT_FALSE(soft_oc_running.load());
    return short_form(events.payloads("oc-soft-event"));
  }
  static Lines short_form(const std::vector<Json>& events) {
    Lines out;
    for (const Json& e : events) {
      std::string pair = std::to_string(e["core"].get<int>()) + "/" + std::to_string(e["mem"].get<int>());
      if (e["ev"] == "step") out.push_back(step(e["phase"], e["core"], e["mem"], e["n"], e["total"]));
      else if (e["ev"] == "tested") out.push_back(tested(e["core"], e["mem"], e["ok"], e["errors"], e["reason"]));
      else out.push_back("done " + pair + " " + e["reason"].get<std::string>());
    }
    return out;
  }
  // The card's offsets as NVML holds them now.
  std::pair<int, int> card_offsets() const {
    Json d = read_nvml()["devices"][0];
    return {d["coreOffset"].get<int>(), d["memOffset"].get<int>()};
  }
  // (guard step seen, offsets reached) of every offset setter call, in order.
  std::vector<std::pair<Json, std::pair<int, int>>> offset_writes() const {
    std::vector<std::pair<Json, std::pair<int, int>>> out;
    std::pair<int, int> now{0, 0};
    for (const Json& c : nvml_calls()) {
      if (c["call"] != "nvmlDeviceSetClockOffsets") continue;
      (c["args"][1] == 0 ? now.first : now.second) = c["args"][3].get<int>();
      Json guard = c["watched"].is_string() ? Json::parse(c["watched"].get<std::string>())["step"] : Json(nullptr);
      out.push_back({guard, now});
    }
    return out;
  }
  // Every step's settings reached the card while the guard file named that very step.
  void expect_steps_applied_under_their_guard(const std::vector<Json>& events) const {
    auto writes = offset_writes();
    for (const Json& e : events) {
      if (e["ev"] != "step") continue;
      std::string text = guard_step_text(e["phase"].get<std::string>(), e["core"], e["mem"]);
      std::pair<int, int> pair{e["core"], e["mem"]};
      bool seen = std::any_of(writes.begin(), writes.end(), [&](const auto& w) { return w.first == text && w.second == pair; });
      EXPECT_TRUE(seen) << text;
    }
  }
};

TEST_F(SoftOcTest, SearchOutcomesForCardsAndTools) {
  struct Case {
    const char* what;
    Json card;
    Json tool;
    Lines events;
    std::pair<int, int> card_after;
  } cases[] = {
      {"every step passes: 6 core and 6 memory steps", card(100, 2000), tester(1000, 10000),
       pass("core", 15, 0, 1, 12) + pass("core", 30, 0, 2, 12) + pass("core", 45, 0, 3, 12) + pass("core", 60, 0, 4, 12) +
           pass("core", 75, 0, 5, 12) + pass("core", 90, 0, 6, 12) + pass("mem", 90, 100, 7, 12) +
           pass("mem", 90, 200, 8, 12) + pass("mem", 90, 300, 9, 12) + pass("mem", 90, 400, 10, 12) +
           pass("mem", 90, 500, 11, 12) + pass("mem", 90, 600, 12, 12) + Lines{done(90, 600, "ok")},
       {90, 600}},
      {"core range below one step", card(14, 300), tester(1000, 10000),
       pass("mem", 0, 100, 1, 3) + pass("mem", 0, 200, 2, 3) + pass("mem", 0, 300, 3, 3) + Lines{done(0, 300, "ok")},
       {0, 300}},
      {"first core step fails", card(30, 200), tester(10, 10000),
       Lines{step("core", 15, 0, 1, 4), tested(15, 0, false, 3)} + pass("mem", 0, 100, 2, 4) + pass("mem", 0, 200, 3, 4) +
           Lines{done(0, 200, "ok")},
       {0, 200}},
      {"memory fails at 300", card(30, 600), tester(1000, 250),
       pass("core", 15, 0, 1, 8) + pass("core", 30, 0, 2, 8) + pass("mem", 30, 100, 3, 8) + pass("mem", 30, 200, 4, 8) +
           Lines{step("mem", 30, 300, 5, 8), tested(30, 300, false, 3), done(30, 200, "ok")},
       {30, 200}},
      {"no step passes", card(15, 100), tester(-1, -1),
       Lines{step("core", 15, 0, 1, 2), tested(15, 0, false, 6), step("mem", 0, 100, 2, 2), tested(0, 100, false, 6),
             done(0, 0, "ok")},
       {0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    set_applied_settings(std::nullopt);
    std::filesystem::remove(machine() / "nvml.log");
    machine_with(c.card, c.tool);
    EventRecorder events;
    EXPECT_EQ(search(events), c.events);
    expect_steps_applied_under_their_guard(events.payloads("oc-soft-event"));
    EXPECT_EQ(card_offsets(), c.card_after);
    EXPECT_FALSE(platform::path_exists(guard_path()));
    auto applied = applied_settings();
    if (c.card_after == std::pair{0, 0}) {
      EXPECT_FALSE(applied);
    } else {
      ASSERT_TRUE(applied);
      EXPECT_EQ(std::pair(applied->core_offset, applied->mem_offset), c.card_after);
    }
  }
}

TEST_F(SoftOcTest, TickErrorsCountOnlyAsNonNegativeIntegers) {
  struct Case {
    Json errors;
    bool ok;
    int counted;
  } cases[] = {{-2, true, 0}, {1.5, true, 0}, {"omit", true, 0}, {"3", true, 0}, {2, false, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.errors.dump());
    Json tool = tester(1000, 1000);
    tool["tickErrors"] = c.errors;
    machine_with(card(15, 0), tool);
    EventRecorder events;
    EXPECT_EQ(search(events), (Lines{step("core", 15, 0, 1, 1), tested(15, 0, c.ok, c.counted),
                                     done(c.ok ? 15 : 0, 0, "ok")}));
  }
}

TEST_F(SoftOcTest, TestSecondsComeFromThePlan) {
  machine_with(card(15, 0), tester(1000, 1000));
  struct Case {
    Json args;
    std::string seconds;
  } cases[] = {
      {{{"gpu", 0}, {"plan", {{"testSecs", 5}}}}, "10"},
      {{{"gpu", 0}, {"plan", {{"testSecs", 1000}}}}, "300"},
      {{{"gpu", 0}, {"plan", {{"testSecs", 20}, {"other", "ignored"}}}}, "20"},
      {{{"gpu", 0}, {"plan", {{"testSecs", nullptr}}}}, "30"},
      {{{"gpu", 0}, {"plan", Json::object()}}, "30"},
      {{{"gpu", 0}, {"plan", nullptr}}, "30"},
      {{{"gpu", 0}}, "30"},
      {{{"gpu", 0}, {"plan", {40}}}, "40"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    std::filesystem::remove(machine() / "gpu-tester.log");
    EventRecorder events;
    auto started = shell::invoke_command("oc_soft_start", c.args);
    ASSERT_TRUE(started) << started.error();
    finish(events);
    auto starts = tester_starts();
    ASSERT_EQ(starts.size(), 1u);  // the one step's test; the tool chooses the adapter
    EXPECT_EQ(starts[0], (std::vector<std::string>{"--stdin", "--seconds", c.seconds, "--mode", "both", "--load", "100",
                                                   "--vram", "50"}));
  }
}

TEST_F(SoftOcTest, SearchErrorsResetTheCardAndEndWithTheText) {
  struct Case {
    const char* what;
    Json nvml;
    Json tool;
    Lines events;
  } cases[] = {
      {"the tool could not load the card", Json{{"devices", {card(15, 0)}}}, with_fault(tester(1000, 1000), "reasonError"),
       {step("core", 15, 0, 1, 1), done(0, 0, "error: Тест видеокарты не запустился")}},
      {"the step cannot be applied", Json{{"devices", {card(15, 0)}}, {"errors", {{"nvmlDeviceSetClockOffsets", 4}}}},
       tester(1000, 1000),
       {step("core", 15, 0, 1, 1),
        done(0, 0, "error: Смещение частоты ядра: нужны права администратора (NVML_ERROR_NO_PERMISSION)")}},
      {"no NVIDIA library", Json{{"init", 9}, {"devices", {card(100, 100)}}}, tester(1000, 1000),
       {done(0, 0, "error: Смещения частот недоступны для этой карты")}},
      {"no such card", Json{{"devices", Json::array()}}, tester(1000, 1000),
       {done(0, 0, "error: Смещения частот недоступны для этой карты")}},
      {"no positive range", Json{{"devices", {card(0, 0)}}}, tester(1000, 1000),
       {done(0, 0, "error: Смещения частот недоступны для этой карты")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    forget_nvml_library();
    set_applied_settings(OcSettings{});
    write_nvml(c.nvml);
    write_tester(c.tool);
    EventRecorder events;
    EXPECT_EQ(search(events), c.events);
    EXPECT_FALSE(platform::path_exists(guard_path()));
    EXPECT_TRUE(applied_settings());  // left as it was
    if (!c.nvml["devices"].empty() && !c.nvml.contains("init")) {
      EXPECT_EQ(card_offsets(), (std::pair{0, 0}));
    }
  }
}

TEST_F(SoftOcTest, LostDeviceFailsTheStepAndEndsThePhase) {
  Json tool = tester(1000, 1000);
  tool["fault"] = "reasonLost";
  machine_with(card(30, 100), tool);
  EventRecorder events;
  EXPECT_EQ(search(events), (Lines{step("core", 15, 0, 1, 3), tested(15, 0, false, 0, "lost"), step("mem", 0, 100, 2, 3),
                                   tested(0, 100, false, 0, "lost"), done(0, 0, "ok")}));
}

TEST_F(SoftOcTest, CancelDuringATestStopsTheToolAndResetsTheCard) {
  for (const char* how : {"oc_soft_stop", "oc_reset"}) {
    SCOPED_TRACE(how);
    Json tool = tester(1000, 1000);
    tool["tickMs"] = 50;
    tool["secsPerTick"] = 1;  // 30 ticks: long enough to be stopped
    machine_with(card(30, 0), tool);
    OcSettings earlier;
    earlier.core_offset = 50;
    set_applied_settings(earlier);
    EventRecorder events;
    ASSERT_TRUE(oc_soft_start_body(SoftPlan{}));
    ASSERT_TRUE(events.wait_for("oc-soft-event"));
    if (std::string(how) == "oc_soft_stop") EXPECT_EQ(shell::invoke_command("oc_soft_stop", Json::object()), Json(nullptr));
    else EXPECT_TRUE(shell::invoke_command("oc_reset", Json{{"gpu", 0}}));
    EXPECT_EQ(finish(events), (Lines{step("core", 15, 0, 1, 2), tested(15, 0, false, 0, "stop"), done(0, 0, "cancel")}));
    EXPECT_EQ(card_offsets(), (std::pair{0, 0}));
    EXPECT_FALSE(applied_settings());
    EXPECT_FALSE(platform::path_exists(guard_path()));
  }
}

TEST_F(SoftOcTest, SilentToolIsEndedOnCancelAndAfterItsTimeIsLongPast) {
  HwTiming timing = default_hw_timing();
  timing.tool_stop_grace = 200ms;
  timing.tool_silence_margin = -9800ms;  // silent for 10 s - 9.8 s
  set_hw_timing(timing);
  Json tool = tester(1000, 1000);
  tool["fault"] = "hang";
  machine_with(card(15, 100), tool);
  EventRecorder events;
  // Silent past its time: the step fails as a crash and the search goes on.
  SoftPlan plan;
  plan.test_secs = 10;
  ASSERT_TRUE(oc_soft_start_body(plan));
  ASSERT_TRUE(events.wait_for("oc-soft-event", 3, 30s));  // the second step began
  oc_soft_stop_body();
  EXPECT_EQ(finish(events), (Lines{step("core", 15, 0, 1, 2), tested(15, 0, false, 0, "crash"), step("mem", 0, 100, 2, 2),
                                   tested(0, 100, false, 0, "crash"), done(0, 0, "cancel")}));
  EXPECT_EQ(card_offsets(), (std::pair{0, 0}));
}

TEST_F(SoftOcTest, DryModeLeavesTheCardAloneAndKeepsTheBestPair) {
  hw_set_dry(true);
  machine_with(card(30, 100), tester(1000, 1000));
  EventRecorder events;
  EXPECT_EQ(search(events), pass("core", 15, 0, 1, 3) + pass("core", 30, 0, 2, 3) + pass("mem", 30, 100, 3, 3) +
                                Lines{done(30, 100, "ok")});
  for (const Json& c : nvml_calls()) EXPECT_FALSE(c["call"].get<std::string>().starts_with("nvmlDeviceSet")) << c.dump();
  ASSERT_TRUE(dry_settings());
  EXPECT_EQ(std::pair(dry_settings()->core_offset, dry_settings()->mem_offset), (std::pair{30, 100}));
  EXPECT_EQ(tester_starts().size(), 3u);  // three tests
  Json info = oc_info_body();
  EXPECT_EQ(info["gpus"][0]["state"]["coreOffset"], 30);
}

TEST_F(SoftOcTest, WhileASearchRunsStartsAndAppliesAreRefused) {
  Json tool = tester(1000, 1000);
  tool["fault"] = "hang";
  machine_with(card(15, 0), tool);
  HwTiming timing = default_hw_timing();
  timing.tool_stop_grace = 100ms;
  set_hw_timing(timing);
  EventRecorder events;
  ASSERT_TRUE(oc_soft_start_body(SoftPlan{}));
  EXPECT_EQ(oc_soft_start_body(SoftPlan{}).error(), "Мягкий разгон уже идёт");
  EXPECT_EQ(oc_apply_body(0, OcSettings{}).error(), "Идёт мягкий разгон — дождись конца или останови его");
  EXPECT_EQ(oc_info_body()["softRunning"], true);
  oc_soft_stop_body();
  EXPECT_EQ(finish(events).back(), done(0, 0, "cancel"));
}

TEST_F(SoftOcTest, ExitHandsTheCardBackEvenFromASilentTool) {
  Json tool = tester(1000, 1000);
  tool["fault"] = "hang";
  machine_with(card(30, 0), tool);
  EventRecorder events;
  ASSERT_TRUE(oc_soft_start_body(SoftPlan{}));
  ASSERT_TRUE(eventually([&] { return card_offsets() == std::pair{15, 0}; }, "the step's offsets on the card"));

  shutdown_hardware();

  EXPECT_EQ(finish(events), (Lines{step("core", 15, 0, 1, 2), tested(15, 0, false, 0, "crash"), done(0, 0, "cancel")}));
  EXPECT_EQ(card_offsets(), (std::pair{0, 0}));
  EXPECT_FALSE(platform::path_exists(guard_path()));
}

// The tool is started as it is, without a look at its adapter list: a tool that crashes at once
// fails each step as a crash, and one that names the card otherwise still tests it.
TEST_F(SoftOcTest, TheLoadTestLeavesTheAdapterToTheTool) {
  Json crashing = with_fault(tester(1000, 1000), "crashBeforeAny");
  Json renamed = tester(1000, 1000, "GeForce RTX 3060 (Dx12)");
  renamed["adapters"].push_back(Json{{"index", 1}, {"name", "Intel(R) UHD Graphics 770"}, {"kind", "integrated"}, {"vramGb", 1.0}});
  struct Case {
    const char* what;
    Json tool;
    Lines events;
  } cases[] = {
      {"a tool that crashes on start", crashing,
       {step("core", 15, 0, 1, 2), tested(15, 0, false, 0, "crash"), step("mem", 0, 100, 2, 2),
        tested(0, 100, false, 0, "crash"), done(0, 0, "ok")}},
      {"a tool that names the card otherwise", renamed,
       pass("core", 15, 0, 1, 2) + pass("mem", 15, 100, 2, 2) + Lines{done(15, 100, "ok")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(machine() / "gpu-tester.log");
    machine_with(card(15, 100), c.tool);
    EventRecorder events;
    auto started = shell::invoke_command("oc_soft_start", Json{{"gpu", 0}, {"plan", {{"testSecs", 10}}}});
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ(finish(events), c.events);
    for (const auto& args : tester_starts()) EXPECT_EQ(std::count(args.begin(), args.end(), "--adapter"), 0);
  }
}

TEST_F(SoftOcTest, UnwritableGuardFileEndsTheSearchBeforeTheClocksChange) {
  machine_with(card(30, 0), tester(1000, 1000));
  std::filesystem::create_directories(guard_path());  // a folder where the file must go
  EventRecorder events;
  Lines lines = search(events);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("done 0/0 error: Не записался файл защиты разгона: ")) << lines[0];
  for (const auto& w : offset_writes()) EXPECT_EQ(w.second, (std::pair{0, 0}));
  EXPECT_TRUE(tester_starts().empty());  // no load test ran
}

}  // namespace
}  // namespace quorvant::hardware
