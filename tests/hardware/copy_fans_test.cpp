// A whole copy of the program with the companion and NVIDIA stand-ins: what its exit leaves of the
// board fan once the process has ended, whatever became of the companion just before; what its
// notice says of the cards an earlier run left manual; and how soon a starved copy hands the board
// fan back when its companion freezes.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <thread>
#include <vector>

#include "core/json.h"
#include "fan_copy.h"
#include "hardware/hw_log.h"
#include "hardware/hwmon.h"
#include "hardware/timing.h"
#include "hw_fixture.h"
#include "platform/boot_time.h"
#include "platform/fs.h"

namespace quorvant::hardware {
namespace {

using namespace std::chrono_literals;
using fixture::COPY_BOARD_CONTROL;
using fixture::FanCopy;
using quorvant::testing::eventually;

// Busy loops of the test's own, each on `cpu` alone, as long as they live.
class BusyLoops {
 public:
  BusyLoops(int cpu, int count) {
    for (int i = 0; i < count; ++i)
      threads_.emplace_back([this, cpu] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        (void)::pthread_setaffinity_np(::pthread_self(), sizeof one, &one);
        while (!stop_.load(std::memory_order_relaxed)) {
        }
      });
  }
  ~BusyLoops() {
    stop_ = true;
    for (auto& t : threads_) t.join();
  }
  BusyLoops(const BusyLoops&) = delete;
  BusyLoops& operator=(const BusyLoops&) = delete;

  // The last CPU this test may run on.
  static int last_cpu() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 0;
    int last = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
      if (CPU_ISSET(cpu, &allowed)) last = cpu;
    return last;
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

class CopyFansTest : public fixture::HardwareTest {
 protected:
  std::string board_fan() const { return fixture::board_fan_mode(companion_state()); }
  // Starts the record of the stand-ins afresh: no request, no control set.
  void forget_companion() const {
    for (const char* file : {"state.json", "requests.log"})
      (void)platform::remove_file((machine() / "hw" / file).string());
  }
};

// The companion dies (a crash, a kill) or freezes shortly before the user ends the program:
// whatever the fan loop has or has not yet noticed, the exit hands the board fan back within its
// budget.
TEST_F(CopyFansTest, TheExitHandsTheBoardFanBackWhateverBecameOfItsCompanionJustBefore) {
  struct Case {
    int signal;
    std::chrono::milliseconds before_exit;
  } cases[] = {{SIGKILL, 300ms}, {SIGKILL, 1000ms}, {SIGKILL, 2000ms}, {SIGSTOP, 300ms}};
  for (const Case& c : cases) {
    const std::string what = std::string(c.signal == SIGKILL ? "killed " : "frozen ") +
                             std::to_string(c.before_exit.count()) + " ms before the exit";
    SCOPED_TRACE(what);
    forget_companion();
    (void)platform::remove_file(hw_log_path());
    write_scenario({{"hardware", sample_hardware()}});
    FanCopy copy({.product_timing = true});
    ASSERT_EQ(copy.ask("board 40"), "OK null");
    ASSERT_TRUE(eventually([&] { return board_fan() == "Software 40"; }, "the duty on the board fan"));
    const int companion = companion_requests().back()["pid"];
    ASSERT_EQ(::kill(companion, c.signal), 0);
    std::this_thread::sleep_for(c.before_exit);  // the moment the user chooses, not an event to wait for

    auto asked = std::chrono::steady_clock::now();
    copy.exit();
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
    std::cout << what << ": board " << board_fan() << " after the program ended, exit " << took.count() << " ms"
              << std::endl;
    EXPECT_EQ(board_fan(), "Default");
    auto log = platform::read_file(hw_log_path()).value_or("");
    EXPECT_EQ(log.find("не возвращены"), std::string::npos) << log;
    EXPECT_LT(took, hw_timing().exit_budget + 2s);  // the budget, and the process's own end
    if (c.signal == SIGSTOP) (void)::kill(companion, SIGCONT);  // one the exit left (a failure) goes on and leaves
  }
}

// The companion freezes after a reading while the copy shares its one CPU with twenty busy loops:
// the board fan is still back within the companion's own 10 s of that reading (by its record),
// although a new companion must start to hand it back.
TEST_F(CopyFansTest, AStarvedCopyHandsTheBoardFanBackWithinTenSecondsOfTheLastReading) {
  // Requests go list, set, list (the last answered), then a list that is never answered, and the
  // frozen companion hands nothing back.
  write_scenario({{"hardware", sample_hardware()},
                  {"handBackDelayMs", 600000},
                  {"faults", {{{"from", 4}, {"verb", "list"}, {"kind", "stall"}}}}});
  const int cpu = BusyLoops::last_cpu();
  FanCopy copy({.product_timing = true, .cpu = cpu});
  BusyLoops busy(cpu, 20);
  ASSERT_EQ(copy.ask("board 40"), "OK null");
  auto control = [&] { return companion_state()["controls"][COPY_BOARD_CONTROL]; };
  ASSERT_TRUE(eventually([&] { return companion_requests().size() >= 4 && control()["mode"] == "Default"; },
                         "the fan handed back"));
  auto requests = companion_requests();
  ASSERT_EQ(requests[1]["request"], "set " + COPY_BOARD_CONTROL + " 40.0");
  auto gap = std::chrono::microseconds(control()["at"].get<std::int64_t>() - requests[2]["at"].get<std::int64_t>());
  std::cout << "back " << gap.count() / 1000 << " ms after the last reading" << std::endl;
  EXPECT_LE(gap, COMPANION_IDLE_HAND_BACK + 500ms)
      << platform::read_file((machine() / "hw" / "requests.log").string()).value_or("");
}

// A card an earlier run left manual, whose hand-back failed at the start and which the user then
// gave a new duty, is driven by this run: the notice says so. Once that duty is gone and the card
// is automatic again (at once through "Сбросить", or by the retries after a reset the driver
// refused), the notice says that the fans were returned.
TEST_F(CopyFansTest, TheNoticeFollowsATakenOverCardBackToAutomatic) {
  const std::string left = "Quorvant закрылась, когда вентиляторы видеокарты работали в ручном режиме. ";
  const std::string taken = left +
                            "Вентиляторами видеокарты 0 Quorvant теперь управляет по новой ручной настройке и вернёт "
                            "их в автоматический режим, когда она будет снята.";
  const std::string returned = left + "Вентиляторы возвращены в автоматический режим.";
  const Json auto_fans = {{"0", "auto"}, {"1", "auto"}};
  for (bool refused_at_reset : {false, true}) {
    SCOPED_TRACE(refused_at_reset ? "the reset refused, then retried" : "the reset");
    Json card = {{"name", "RTX"},
                 {"temp", 60},
                 {"fans", {45, 45}},
                 {"fanRange", {30, 100}},
                 {"fanModes", {{"0", "manual"}, {"1", "manual"}}}};
    const Json refusal = {{"nvmlDeviceSetDefaultFanSpeed_v2", 4}};
    write_nvml({{"devices", {card}}, {"errors", refusal}});
    write_text(gpu_fan_record().string(), Json{{"boot", platform::boot_time_secs()}, {"cards", {0}}}.dump());
    auto heal = [&] {
      Json nvml = read_nvml();
      nvml.erase("errors");
      write_nvml(nvml);
    };

    FanCopy copy;
    auto notice = [&] {
      Json recovered = copy.state()["recovered"];
      return recovered.is_string() ? recovered.get<std::string>() : std::string();
    };
    EXPECT_NE(notice().find("пока не удалось"), std::string::npos);
    ASSERT_TRUE(copy.ask("gpu 60").starts_with("OK "));
    heal();
    ASSERT_TRUE(eventually([&] { return notice() == taken; }, "the notice of the card taken over"));

    if (refused_at_reset) {
      Json nvml = read_nvml();
      nvml["errors"] = refusal;
      write_nvml(nvml);
      EXPECT_TRUE(copy.ask("gpu-reset").starts_with("ERR "));
      EXPECT_NE(notice().find("пока не удалось"), std::string::npos);
      heal();
    } else {
      EXPECT_EQ(copy.ask("gpu-reset"), "OK null");
    }
    EXPECT_TRUE(eventually([&] { return read_nvml()["devices"][0]["fanModes"] == auto_fans; }, "the card automatic"));
    EXPECT_TRUE(eventually([&] { return notice() == returned; }, "the notice of the fans returned"));
    EXPECT_FALSE(std::filesystem::exists(gpu_fan_record()));
    copy.exit();
  }
}

}  // namespace
}  // namespace quorvant::hardware
