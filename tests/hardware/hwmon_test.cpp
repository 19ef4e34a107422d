#include "hardware/hwmon.h"

#include <future>
#include <gtest/gtest.h>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "hardware/companion_path.h"
#include "hardware/exit_gate.h"
#include "hardware/timing.h"
#include "hw_fixture.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/process.h"
#include "shell/payloads.h"
#include "support/eventually.h"

namespace quorvant::hardware {
namespace {

using namespace std::chrono_literals;
using quorvant::testing::ScopedEnv;
using quorvant::testing::eventually;

// Time the test moves by hand, which each sleep also moves by its length. With real pauses a sleep
// pauses for real too, so that a companion has real time to leave after "quit".
class CountedClock : public platform::ManualClock {
 public:
  void sleep(std::chrono::milliseconds d) override {
    ++sleeps;
    advance(d);
    if (real_pauses) std::this_thread::sleep_for(d);
  }
  std::atomic<int> sleeps = 0;
  std::atomic<bool> real_pauses = true;
};

class HwmonTest : public fixture::HardwareTest {
 protected:
  void SetUp() override {
    HardwareTest::SetUp();
    HwTiming t = default_hw_timing();
    t.clock = clock_;
    set_hw_timing(t);
    write_scenario({{"pawnio", true}, {"hardware", sample_hardware()}});
  }

  // The process ids that answered, in request order.
  std::vector<int> pids() const {
    std::vector<int> out;
    for (const auto& r : companion_requests()) out.push_back(r["pid"]);
    return out;
  }

  std::shared_ptr<CountedClock> clock_ = std::make_shared<CountedClock>();
};

TEST_F(HwmonTest, ListAnswersTheScenarioAndReusesOneCompanion) {
  auto a = hw_list();
  ASSERT_TRUE(a) << a.error();
  EXPECT_TRUE(a->ok);
  EXPECT_TRUE(a->pawnio);
  EXPECT_FALSE(a->dry);
  ASSERT_EQ(a->hardware.size(), 3u);
  clock_->advance(1s);
  ASSERT_TRUE(hw_list());
  auto log = companion_requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0]["pid"], log[1]["pid"]);
  EXPECT_EQ(log[0]["dry"], false);
}

TEST_F(HwmonTest, RequestReturnsTheLineWithItsLineEnd) {
  auto line = hw_request("set /lpc/chip0/control/1 45.0");
  ASSERT_TRUE(line) << line.error();
  EXPECT_EQ(*line, R"({"ok":true,"dry":false,"value":45.0})" "\n");
  EXPECT_EQ(companion_state()["controls"]["/lpc/chip0/control/1"]["mode"], "Software");
}

TEST_F(HwmonTest, CacheWindowIs800Milliseconds) {
  ASSERT_TRUE(hw_list());
  clock_->advance(500ms);
  ASSERT_TRUE(hw_list());
  EXPECT_EQ(request_texts().size(), 1u);
  clock_->advance(400ms);  // 900 ms after the first list
  ASSERT_TRUE(hw_list());
  EXPECT_EQ(request_texts().size(), 2u);
}

TEST_F(HwmonTest, DryModeFromTheEnvironmentOnlyForExactlyOne) {
  const std::pair<const char*, bool> cases[] = {{"1", true}, {"0", false}, {"yes", false}, {"", false}, {"1 ", false}, {"true", false}};
  for (const auto& [value, dry] : cases) {
    ScopedEnv env("QUORVANT_HW_DRY", value);
    EXPECT_EQ(hw_dry_mode(), dry) << '"' << value << '"';
    auto line = hw_request("list");
    ASSERT_TRUE(line) << line.error();
    EXPECT_EQ(companion_requests().back()["dry"], dry) << '"' << value << '"';
  }
}

TEST_F(HwmonTest, SetDryRestartsTheCompanionAtItsNextRequest) {
  ASSERT_TRUE(hw_request("list"));
  hw_set_dry(true);
  EXPECT_EQ(request_texts().size(), 1u);  // nothing happens at once
  auto line = hw_request("set /lpc/chip0/control/1 50.0");
  ASSERT_TRUE(line) << line.error();
  EXPECT_NE(line->find("\"dry\":true"), std::string::npos);
  EXPECT_EQ(request_texts(), (std::vector<std::string>{"list", "quit", "set /lpc/chip0/control/1 50.0"}));
  auto p = pids();
  EXPECT_EQ(p[0], p[1]);
  EXPECT_NE(p[1], p[2]);
  // Dry: nothing changed in the stand-in's hardware.
  EXPECT_FALSE(companion_state()["controls"].contains("/lpc/chip0/control/1"));

  hw_set_dry(false);
  {
    ScopedEnv env("QUORVANT_HW_DRY", "1");
    EXPECT_TRUE(hw_dry_mode());  // the environment keeps dry mode on
  }
}

TEST_F(HwmonTest, WithinTheCacheWindowAfterADryChangeTheOldSnapshotServes) {
  auto a = hw_list();
  ASSERT_TRUE(a);
  hw_set_dry(true);
  auto b = hw_list();
  ASSERT_TRUE(b);
  EXPECT_FALSE(b->dry);
  clock_->advance(1s);
  auto c = hw_list();
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->dry);
}

TEST_F(HwmonTest, CrashedCompanionIsReplacedAtTheNextRequest) {
  write_scenario({{"hardware", sample_hardware()}, {"faults", {{{"at", 2}, {"kind", "crash"}}}}});
  ASSERT_TRUE(hw_request("list"));
  auto crashed = hw_request("list");
  ASSERT_FALSE(crashed);
  EXPECT_EQ(crashed.error(), "помощник датчиков закрылся");
  auto again = hw_request("list");
  ASSERT_TRUE(again) << again.error();
  auto p = pids();
  EXPECT_EQ(p[0], p[1]);
  EXPECT_NE(p[1], p[2]);
}

TEST_F(HwmonTest, CompanionThatDiedBetweenRequestsIsReplacedSilently) {
  write_scenario({{"hardware", sample_hardware()}, {"faults", {{{"at", 2}, {"kind", "close"}}}}});
  ASSERT_TRUE(hw_request("list"));
  auto closed = hw_request("list");
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error(), "помощник датчиков закрылся");
  // The one that stopped answering is gone before a replacement can start beside it.
  EXPECT_FALSE(platform::process_running(pids()[1]));
  ASSERT_TRUE(hw_request("list"));
  ASSERT_EQ(pids().size(), 3u);
  EXPECT_NE(pids()[1], pids()[2]);
}

TEST_F(HwmonTest, UnreadableListKeepsTheCacheAndTheCompanion) {
  write_scenario({{"hardware", sample_hardware()}, {"faults", {{{"at", 2}, {"kind", "garbage"}}}}});
  ASSERT_TRUE(hw_list());
  clock_->advance(1s);
  auto bad = hw_list();
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("ответ помощника не разобран: ")) << bad.error();
  clock_->advance(1s);
  ASSERT_TRUE(hw_list());
  auto p = pids();
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[0], p[2]);  // the companion kept running
}

// An answer nested far past the reader's limit is refused as unreadable, quickly and without
// a crash; the companion keeps serving.
TEST_F(HwmonTest, ListNestedTooDeepIsRefusedAsUnreadable) {
  const size_t depth = 100000;
  std::string deep = R"({"ok":true,"hardware":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
  write_scenario({{"hardware", sample_hardware()}, {"faults", {{{"at", 1}, {"kind", "line"}, {"line", deep}}}}});
  auto bad = hw_list();
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("ответ помощника не разобран: snapshot: recursion limit exceeded")) << bad.error();
  clock_->advance(1s);
  ASSERT_TRUE(hw_list());
  EXPECT_EQ(pids().size(), 2u);
  EXPECT_EQ(pids()[0], pids()[1]);
}

// A list answer of 100 MB comes in thousands of pipe reads; it is read whole within the program's
// own wait for a first answer (three times it: a sanitizer build copies each piece slowly; longer
// still on a loaded machine), and the companion goes on serving.
TEST_F(HwmonTest, HundredMegabyteAnswerIsReadWhole) {
  HwTiming t = hw_timing();
  const double load = 3 * quorvant::testing::load_factor();
  t.first_answer_timeout = std::chrono::duration_cast<std::chrono::milliseconds>(t.first_answer_timeout * load);
  t.answer_timeout = std::chrono::duration_cast<std::chrono::milliseconds>(t.answer_timeout * load);
  set_hw_timing(t);
  write_scenario({{"pawnio", true}, {"hardware", sample_hardware()}, {"faults", {{{"at", 1}, {"kind", "long"}, {"bytes", 100'000'000}}}}});
  auto s = hw_list();
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->hardware.size(), 3u);
  EXPECT_TRUE(s->pawnio);
  clock_->advance(1s);
  ASSERT_TRUE(hw_list());
  ASSERT_EQ(pids().size(), 2u);
  EXPECT_EQ(pids()[0], pids()[1]);
}

TEST_F(HwmonTest, AnswerThatIsNotUtf8EndsTheCompanion) {
  write_scenario({{"hardware", sample_hardware()}, {"faults", {{{"at", 1}, {"kind", "binary"}}}}});
  auto bad = hw_request("list");
  ASSERT_FALSE(bad);
  ASSERT_TRUE(hw_request("list"));
  EXPECT_NE(pids()[0], pids()[1]);
}

TEST_F(HwmonTest, ListWithOkFalseIsCachedLikeAnyOther) {
  write_scenario({{"ok", false}, {"error", "нет доступа"}, {"hardware", Json::array()}});
  auto s = hw_list();
  ASSERT_TRUE(s) << s.error();
  EXPECT_FALSE(s->ok);
  EXPECT_EQ(s->error, "нет доступа");
  ASSERT_TRUE(hw_list());
  EXPECT_EQ(request_texts().size(), 1u);
}

TEST_F(HwmonTest, CrLfAnswersRead) {
  write_scenario({{"crlf", true}, {"hardware", sample_hardware()}});
  auto s = hw_list();
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->hardware.size(), 3u);
  auto line = hw_request("default /lpc/chip0/control/1");
  ASSERT_TRUE(line);
  EXPECT_TRUE(line->ends_with("\r\n"));
}

TEST_F(HwmonTest, StalledCompanionTimesOutAndIsReplaced) {
  // The stall is keyed to the request, not to its number: a companion ended before it counted the
  // request must not pass the stall on to its replacement. Starts keep the product's first-answer
  // time, so only the stall meets the short limit.
  write_scenario({{"hardware", sample_hardware()}, {"faults", {{{"verb", "default"}, {"kind", "stall"}}}}});
  HwTiming t = hw_timing();
  t.answer_timeout = 300ms;
  set_hw_timing(t);
  ASSERT_TRUE(hw_request("list"));
  auto stalled = hw_request("default /lpc/chip0/control/1");
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error(), "помощник датчиков не ответил");
  auto next = hw_request("list");
  ASSERT_TRUE(next) << next.error();
  auto requests = companion_requests();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests.back()["request"], "list");
  EXPECT_NE(requests.front()["pid"], requests.back()["pid"]);
}

// A stop with a budget keeps it even while a request holds the companion and has not started one
// yet (finding the program unpacks the payload); that request then starts none once the exit has
// closed companion starts.
TEST_F(HwmonTest, StopWithinABudgetDoesNotOutwaitARequestStillStartingTheCompanion) {
  struct Gate {
    std::promise<void> entered;
    std::promise<void> release;
    std::once_flag once;
  };
  auto gate = std::make_shared<Gate>();
  std::shared_future<void> released = gate->release.get_future().share();
  set_companion_locator([gate, released]() -> std::expected<std::string, std::string> {
    std::call_once(gate->once, [&] { gate->entered.set_value(); });
    released.wait();
    return QUORVANT_COMPANION;
  });
  auto request = std::async(std::launch::async, [] { return hw_request("list"); });
  gate->entered.get_future().wait();
  close_companion_requests();
  auto stop = std::async(std::launch::async, [] { return stop_hw_helper_within(200ms); });
  bool stopped = stop.wait_for(30s) == std::future_status::ready;
  gate->release.set_value();
  EXPECT_TRUE(stopped) << "the stop waited for the request past its budget";
  EXPECT_FALSE(stop.get());
  auto answer = request.get();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), HW_EXITING);
  EXPECT_TRUE(companion_requests().empty());
}

TEST_F(HwmonTest, TheFirstAnswerAfterAStartMayTakeLongerThanTheRest) {
  // Each answer takes 700 ms: within the first answer's limit, beyond the others'.
  write_scenario({{"hardware", sample_hardware()}, {"faults", {{{"kind", "slow"}, {"delayMs", 700}}}}});
  HwTiming t = hw_timing();
  t.answer_timeout = 300ms;
  t.first_answer_timeout = 20s;
  set_hw_timing(t);
  auto first = hw_request("list");
  ASSERT_TRUE(first) << first.error();
  auto second = hw_request("list");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "помощник датчиков не ответил");
  auto after_restart = hw_request("list");  // a new companion: its first answer again
  ASSERT_TRUE(after_restart) << after_restart.error();
  std::vector<int> p = pids();
  ASSERT_GE(p.size(), 3u);
  EXPECT_EQ(p[1], p[0]);
  EXPECT_NE(p[2], p[1]);
}

TEST_F(HwmonTest, CompanionRunsFromTheUnpackedHardwarePayload) {
  set_companion_locator(default_companion_program);
  auto s = hw_list();
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->hardware.size(), 3u);
}

// Another program of the user renames its own program over the checked companion as it starts.
TEST_F(HwmonTest, AProgramRenamedOverTheCompanionAfterItsCheckNeverRuns) {
  set_companion_locator(default_companion_program);
  auto folder = shell::ensure_hw_payload();
  ASSERT_TRUE(folder) << folder.error();
  std::filesystem::path canary = temp_.path() / "planted-ran";
  race_at_next_start(std::filesystem::path(*folder) / "hw" / "quorvant-hw.exe", "#!/bin/sh\necho planted > '" + canary.string() + "'\n");
  auto s = hw_list();
  ASSERT_TRUE(race_took_place());
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->hardware.size(), 3u);
  EXPECT_FALSE(std::filesystem::exists(canary));
}

// Another program of the user puts a link to a folder of its own, with its own program in it, in
// place of the companion's folder: the companion the build packed is what runs.
TEST_F(HwmonTest, AProgramBehindALinkedCompanionFolderNeverRuns) {
  set_companion_locator(default_companion_program);
  auto folder = shell::ensure_hw_payload();
  ASSERT_TRUE(folder) << folder.error();
  std::filesystem::path canary = temp_.path() / "planted-ran";
  const std::filesystem::path hw = std::filesystem::path(*folder) / "hw";
  lead_elsewhere(hw, hw / "quorvant-hw.exe", "#!/bin/sh\necho planted > '" + canary.string() + "'\n");
  auto s = hw_list();
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->hardware.size(), 3u);
  EXPECT_FALSE(std::filesystem::exists(canary));
  EXPECT_FALSE(std::filesystem::is_symlink(hw));
}

TEST_F(HwmonTest, CompanionThatCannotStart) {
  set_companion_locator([] { return std::expected<std::string, std::string>("/nonexistent/quorvant-hw.exe"); });
  auto r = hw_list();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Помощник датчиков не запустился: ")) << r.error();
  set_companion_locator([] { return std::expected<std::string, std::string>(std::unexpected("архив повреждён")); });
  EXPECT_EQ(hw_list().error(), "архив повреждён");
}

TEST_F(HwmonTest, StopWithoutACompanionReturnsAtOnce) {
  stop_hw_helper();
  EXPECT_EQ(clock_->sleeps, 0);
  EXPECT_TRUE(request_texts().empty());
}

TEST_F(HwmonTest, StopSendsQuitAndTheStandInHandsItsFansBack) {
  ASSERT_TRUE(hw_request("set /lpc/chip0/control/1 70.0"));
  EXPECT_EQ(companion_state()["controls"]["/lpc/chip0/control/1"]["mode"], "Software");
  stop_hw_helper();
  EXPECT_EQ(request_texts().back(), "quit");
  EXPECT_LT(clock_->sleeps, 60);  // it left well before the 3 s were up
  EXPECT_EQ(companion_state()["controls"]["/lpc/chip0/control/1"]["mode"], "Default");
  ASSERT_TRUE(hw_request("list"));  // the next request starts a new companion
  EXPECT_NE(pids().front(), pids().back());
}

TEST_F(HwmonTest, CompanionIgnoringQuitIsTerminatedAfterThreeSeconds) {
  write_scenario({{"hardware", sample_hardware()}, {"ignoreQuit", true}});
  clock_->real_pauses = false;  // the three seconds pass on the test's clock only
  ASSERT_TRUE(hw_request("list"));
  auto start = clock_->now();
  stop_hw_helper();
  EXPECT_GE(clock_->now() - start, 3s);
  EXPECT_LE(clock_->now() - start, 3s + 50ms);
  EXPECT_EQ(clock_->sleeps, 60);
  ASSERT_TRUE(hw_request("list"));
}

TEST_F(HwmonTest, StopDoesNotWaitForAStalledRequest) {
  HwTiming t = hw_timing();
  t.answer_timeout = 60s;
  set_hw_timing(t);
  write_scenario({{"hardware", sample_hardware()}, {"faults", {{{"at", 1}, {"kind", "stall"}}}}});
  std::expected<std::string, std::string> stalled;
  std::thread request([&] { stalled = hw_request("list"); });
  ASSERT_TRUE(eventually([&] { return !companion_requests().empty(); }, "the stalled request"));
  auto start = std::chrono::steady_clock::now();
  stop_hw_helper();
  request.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_FALSE(stalled);
}

}  // namespace
}  // namespace quorvant::hardware
