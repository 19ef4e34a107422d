#include "tweaks/explorer_restart.h"

#include <thread>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/machine.h"
#include "platform/winsim/explorer_session.h"
#include "support/eventually.h"
#include "support/test_machine.h"

namespace quorvant::tweaks {
namespace {

using namespace std::chrono_literals;
using platform::ExplorerSession;
using quorvant::testing::eventually;

const std::string STARTING = "Перезапуск Проводника…";
const std::string FAILED =
    "[не вышло] Проводник не запустился — нажми Ctrl+Shift+Esc → «Запустить новую задачу» → explorer";

// Sleeps that pass at once and are only counted, into the test's tallies.
class CountingClock : public platform::ManualClock {
 public:
  CountingClock(int& sleeps, std::chrono::milliseconds& slept) : sleeps_(sleeps), slept_(slept) {}
  void sleep(std::chrono::milliseconds d) override {
    ++sleeps_;
    slept_ += d;
    advance(d);
  }

 private:
  int& sleeps_;
  std::chrono::milliseconds& slept_;
};

class ExplorerRestartTest : public testing::MachineTest {
 protected:
  // Runs the restart with a sleep that only counts and `check` as its check (by default the real
  // one, a tasklist.exe each), and returns the sink's lines.
  std::vector<std::string> restart(std::function<bool()> check = explorer_running) {
    std::vector<std::string> lines;
    restart_explorer([&](std::string l) { lines.push_back(std::move(l)); }, ExplorerWaits{sleeper(), std::move(check)});
    return lines;
  }
  std::shared_ptr<platform::Clock> sleeper() { return std::make_shared<CountingClock>(sleeps, slept); }
  // One listing of the stand-in's session in this process, as tasklist.exe makes it, counted: for
  // the cases about the count of polls, which then start no process per poll.
  bool listing() {
    ++listings;
    return platform::list_explorer();
  }
  static size_t started(std::string_view tool) {
    std::string log = platform::read_call_log(), needle = "\"tool\":\"" + std::string(tool) + "\"";
    size_t n = 0;
    for (size_t at = 0; (at = log.find(needle, at)) != std::string::npos; ++at) ++n;
    return n;
  }
  static void session(const std::function<void(ExplorerSession&)>& change) { platform::update_explorer_session(change); }

  int sleeps = 0;
  size_t listings = 0;
  std::chrono::milliseconds slept{0};
};

TEST_F(ExplorerRestartTest, TaskbarRequestAndWindowsOwnRestart) {
  session([](ExplorerSession& s) { s.restarts_after_listings = 2; });
  EXPECT_EQ(restart(), std::vector<std::string>{STARTING});
  EXPECT_TRUE(platform::explorer_session().running);
  EXPECT_EQ(started("taskkill.exe"), 0u);
  EXPECT_EQ(started("runas.exe"), 0u);
  EXPECT_EQ(started("explorer.exe"), 0u);
  EXPECT_EQ(started("tasklist.exe"), 2u);  // seen gone once, then running again
  EXPECT_EQ(sleeps, 0);
}

TEST_F(ExplorerRestartTest, IgnoredRequestNeedsTaskkillThenRunas) {
  session([](ExplorerSession& s) { s.exits_on_taskbar_message = false; });
  EXPECT_EQ(restart([this] { return listing(); }), std::vector<std::string>{STARTING});
  // 21 checks and 20 sleeps of 200 ms for the polite request, one check after taskkill, 7 checks
  // and 6 sleeps of 250 ms waiting for Windows, one check after runas.
  EXPECT_EQ(listings, 21u + 1u + 7u + 1u);
  EXPECT_EQ(started("tasklist.exe"), 0u);
  EXPECT_EQ(sleeps, 20 + 6);
  EXPECT_EQ(slept, 20 * 200ms + 6 * 250ms);
  EXPECT_EQ(started("taskkill.exe"), 1u);
  EXPECT_EQ(started("runas.exe"), 1u);
  EXPECT_EQ(started("explorer.exe"), 0u);
  EXPECT_TRUE(platform::explorer_session().running);
  EXPECT_NE(platform::read_call_log().find("runas.exe /trustlevel:0x20000 explorer.exe"), std::string::npos);
  EXPECT_NE(platform::read_call_log().find("taskkill.exe /f /im explorer.exe"), std::string::npos);
}

TEST_F(ExplorerRestartTest, NoExplorerGoesStraightToTaskkill) {
  session([](ExplorerSession& s) { s.running = false; });
  EXPECT_EQ(restart(), std::vector<std::string>{STARTING});
  EXPECT_EQ(started("taskkill.exe"), 1u);
  EXPECT_EQ(started("runas.exe"), 1u);
  EXPECT_EQ(started("tasklist.exe"), 1u + 7u + 1u);
  EXPECT_TRUE(platform::explorer_session().running);
}

TEST_F(ExplorerRestartTest, DirectStartWhenRunasDoesNotWork) {
  session([](ExplorerSession& s) { s.runas_starts = false; });
  // Gone at once, 7 checks for Windows, 41 for runas (10000 / 250 + 1); the direct start is not
  // waited for, so the check after it waits here until the started Explorer has landed.
  constexpr size_t BEFORE_DIRECT_START = 1 + 7 + 41;
  auto check = [this] {
    if (listings == BEFORE_DIRECT_START) {
      EXPECT_TRUE(eventually([] { return platform::explorer_session().running; }, "Explorer running"));
    }
    return listing();
  };
  EXPECT_EQ(restart(check), std::vector<std::string>{STARTING});
  EXPECT_EQ(started("runas.exe"), 1u);
  EXPECT_EQ(started("explorer.exe"), 1u);
  EXPECT_EQ(listings, BEFORE_DIRECT_START + 1);
  EXPECT_EQ(sleeps, 6 + 40);
  EXPECT_EQ(started("tasklist.exe"), 0u);
  EXPECT_TRUE(platform::explorer_session().running);
}

TEST_F(ExplorerRestartTest, NothingWorksEndsWithTheFailureLine) {
  session([](ExplorerSession& s) {
    s.running = false;
    s.runas_starts = false;
    s.direct_starts = false;
  });
  EXPECT_EQ(restart([this] { return listing(); }), (std::vector<std::string>{STARTING, FAILED}));
  EXPECT_EQ(listings, 1u + 7u + 41u + 25u);
  EXPECT_EQ(slept, 6 * 250ms + 40 * 250ms + 24 * 250ms);
  EXPECT_EQ(started("taskkill.exe"), 1u);
  EXPECT_EQ(started("runas.exe"), 1u);
  EXPECT_FALSE(platform::explorer_session().running);
}

TEST_F(ExplorerRestartTest, UpperCaseListingCountsAsRunning) {
  EXPECT_TRUE(explorer_running());
  session([](ExplorerSession& s) { s.tasklist_upper_case = true; });
  EXPECT_TRUE(explorer_running());
  session([](ExplorerSession& s) { s.running = false; });
  EXPECT_FALSE(explorer_running());
  EXPECT_TRUE(wait_explorer_gone(4000ms, ExplorerWaits{sleeper()}));
  EXPECT_EQ(sleeps, 0);
}

}  // namespace
}  // namespace quorvant::tweaks
