// Two copies of the program on one machine: the first to claim the fans drives them, the other is
// told why it cannot and touches none of the first one's fans or records, whatever the order of
// starts, duties, exits and kills; once the first is gone the other takes over what it left.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/json.h"
#include "fan_copy.h"
#include "hardware/fan_claim.h"
#include "hardware/oc_guard.h"
#include "hw_fixture.h"

namespace quorvant::hardware {
namespace {

using namespace std::chrono_literals;
using quorvant::testing::eventually;

const std::string& BOARD_CONTROL = fixture::COPY_BOARD_CONTROL;

// One running copy; `user_folder`, when given, is its user's LOCALAPPDATA (else the test's).
class Copy : public fixture::FanCopy {
 public:
  explicit Copy(const std::filesystem::path& user_folder = {}) : FanCopy({.user_folder = user_folder}) {}
};

class TwoCopiesTest : public fixture::HardwareTest {
 protected:
  void SetUp() override {
    HardwareTest::SetUp();
    write_scenario({{"hardware", sample_hardware()}});
    write_nvml({{"devices", {{{"name", "RTX"}, {"temp", 60}, {"fans", {45, 45}}, {"fanRange", {30, 100}}}}}});
  }
  // The GPU's first fan: "manual <pct>" or "auto" (the stand-in keeps the last duty).
  std::string gpu_fan() const {
    Json device = read_nvml()["devices"][0];
    std::string mode = device.contains("fanModes") ? device["fanModes"]["0"].get<std::string>() : "auto";
    return mode == "manual" ? "manual " + std::to_string(device["fans"][0].get<int>()) : mode;
  }
  // The board fan: "Software <pct>" or its automatic mode.
  std::string board_fan() const { return fixture::board_fan_mode(companion_state()); }
  static bool on_record() { return std::filesystem::exists(gpu_fan_record()); }
  // The LOCALAPPDATA of one more user of this machine.
  std::filesystem::path user_folder(const std::string& user) const { return temp_.path() / ("user-" + user); }
};

const std::string REFUSED = std::string("ERR ") + FANS_HELD_ELSEWHERE;
const std::string LEFT_CARD_RETURNED =
    "Quorvant закрылась, когда вентиляторы видеокарты работали в ручном режиме. Вентиляторы возвращены в автоматический режим.";

TEST_F(TwoCopiesTest, TheSecondCopyIsRefusedAndUndoesNothingOfTheFirst) {
  Copy a;
  ASSERT_TRUE(a.ask("gpu 35").starts_with("OK "));
  ASSERT_EQ(a.ask("board 40"), "OK null");
  ASSERT_TRUE(eventually([&] { return board_fan() == "Software 40"; }, "A's board duty"));

  {
    Copy b;  // its start-up guard leaves A's fans and record alone
    Json b_state = b.state();
    EXPECT_EQ(b_state["recovered"], nullptr);
    EXPECT_EQ(b_state["applied"], nullptr);
    EXPECT_EQ(gpu_fan(), "manual 35");
    EXPECT_TRUE(on_record());
    for (const char* command : {"gpu 60", "gpu-reset", "board 70", "board-stop"}) {
      SCOPED_TRACE(command);
      EXPECT_EQ(b.ask(command), REFUSED);
      EXPECT_EQ(gpu_fan(), "manual 35");
      EXPECT_EQ(board_fan(), "Software 40");
    }
    b.exit();  // its exit, and its companion's end, return nothing of A's
  }
  EXPECT_EQ(gpu_fan(), "manual 35");
  EXPECT_EQ(board_fan(), "Software 40");
  EXPECT_TRUE(on_record());
  Json a_state = a.state();
  EXPECT_EQ(a_state["applied"]["fan"]["pct"], 35);
  EXPECT_EQ(a_state["target"], 40.0);

  a.exit();
  EXPECT_EQ(gpu_fan(), "auto");
  EXPECT_FALSE(on_record());
  EXPECT_TRUE(eventually([&] { return board_fan() != "Software 40"; }, "A's board fan back"));
}

TEST_F(TwoCopiesTest, WhenTheCopyThatDrivesIsKilledTheOtherTakesOverWhatItLeft) {
  Copy a;
  ASSERT_TRUE(a.ask("gpu 35").starts_with("OK "));
  Copy b;
  EXPECT_EQ(b.ask("gpu 60"), REFUSED);
  a.kill();

  // B hands back what A left, while it runs, and says so.
  EXPECT_TRUE(eventually([&] { return gpu_fan() == "auto" && !on_record(); }, "A's fans back through B"));
  EXPECT_TRUE(eventually([&] { return !b.state()["recovered"].is_null(); }, "B's notice"));
  EXPECT_EQ(b.state()["recovered"], LEFT_CARD_RETURNED);

  // B drives now; killed, it leaves its duty on record for the next start.
  ASSERT_TRUE(b.ask("gpu 60").starts_with("OK "));
  EXPECT_EQ(gpu_fan(), "manual 60");
  b.kill();
  EXPECT_TRUE(on_record());
  oc_guard_check();  // the next start
  EXPECT_EQ(gpu_fan(), "auto");
  EXPECT_FALSE(on_record());
}

// Each user's copy keeps its own data folder, but the fans are the machine's: whichever copy holds
// them next hands back what another user's copy left manual.
TEST_F(TwoCopiesTest, AnotherUsersCopyHandsBackTheCardAKilledCopyLeftManual) {
  for (bool b_runs_first : {false, true}) {
    SCOPED_TRACE(b_runs_first ? "B running when A is killed" : "B started after A was killed");
    write_nvml({{"devices", {{{"name", "RTX"}, {"temp", 60}, {"fans", {45, 45}}, {"fanRange", {30, 100}}}}}});
    Copy a(user_folder("a"));
    ASSERT_TRUE(a.ask("gpu 35").starts_with("OK "));
    std::unique_ptr<Copy> b;
    if (b_runs_first) {
      b = std::make_unique<Copy>(user_folder("b"));
      EXPECT_EQ(b->ask("gpu 60"), REFUSED);
    }
    a.kill();
    ASSERT_EQ(gpu_fan(), "manual 35");
    if (!b_runs_first) b = std::make_unique<Copy>(user_folder("b"));

    EXPECT_TRUE(eventually([&] { return gpu_fan() == "auto" && !on_record(); }, "A's card back through B"));
    EXPECT_TRUE(eventually([&] { return b->state()["recovered"] == LEFT_CARD_RETURNED; }, "B's notice"));
    b->exit();
  }
}

}  // namespace
}  // namespace quorvant::hardware
