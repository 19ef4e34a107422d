/*
 * Loads a few tweaks into an AppState and checks the statuses that check_status reports for them,
 * before and after refresh_snapshot has filled the state's snapshot. Registry checks are decided
 * at once, while app checks stay unknown until a refresh. Further tests cover what a refresh keeps
 * when its query fails, what a query returns without elevation, the parallel evaluation of long
 * lists and the argument error of the command. The shared tweaks and snapshot are touched directly
 * only under their mutexes.
 */
#include "tweaks/check_status.h"

#include <gtest/gtest.h>

#include "platform/registry.h"
#include "shell/command.h"
#include "support/test_machine.h"
#include "tweaks_commands.h"
#include "tweaks/snapshot.h"

namespace quorvant::tweaks {
namespace {

Tweak tweak(std::string id, std::vector<Check> checks) {
  Tweak t;
  t.id = std::move(id);
  t.checks = std::move(checks);
  return t;
}

class CheckStatusTest : public quorvant::testing::MachineTest {
 protected:
  void SetUp() override {
    // The base set-up runs before the first registry write of the fixture.
    MachineTest::SetUp();
    auto key = platform::reg_create(platform::RegRoot::current_user, "Software\\QvStatus");
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->set_value("On", platform::reg_dword(1)));
    load({tweak("on", {Check{Check::Set{"HKCU", "Software\\QvStatus", "On", "dword", 1}}}),
          tweak("off", {Check{Check::Set{"HKCU", "Software\\QvStatus", "On", "dword", 0}}}),
          tweak("apps", {Check{Check::Appx{{"Microsoft.BingNews"}, false}}}),
          tweak("empty", {})});
  }
  // Replaces the whole map. Entries are keyed by id, so of two tweaks with the same id the later
  // one stays.
  void load(std::vector<Tweak> tweaks) {
    std::lock_guard lock(state.tweaks.mutex);
    state.tweaks.value.clear();
    for (auto& t : tweaks) state.tweaks.value[t.id] = t;
  }
  AppState state;
};

TEST_F(CheckStatusTest, SelectsByIds) {
  Json all = check_status(state, std::nullopt);
  EXPECT_EQ(all.size(), 4u);
  EXPECT_EQ(all["on"], "on");
  EXPECT_EQ(all["off"], "off");
  EXPECT_EQ(all["apps"], "unknown");  // no snapshot yet
  EXPECT_EQ(all["empty"], "unknown");
  // No list means all tweaks, while an empty list means none.
  EXPECT_EQ(check_status(state, std::vector<std::string>{}), Json::object());
  // An id that is not loaded is left out without an error, and a repeated one appears once.
  EXPECT_EQ(core::to_compact(check_status(state, std::vector<std::string>{"off", "nope", "off"})), R"({"off":"off"})");
}

TEST_F(CheckStatusTest, NothingLoadedGivesEmpty) {
  AppState fresh;
  EXPECT_EQ(check_status(fresh, std::nullopt), Json::object());
}

TEST_F(CheckStatusTest, RefreshDecidesSnapshotChecks) {
  EXPECT_TRUE(refresh_snapshot(state).is_null());
  // The default machine has the news app installed, so "remove it" is not applied.
  EXPECT_EQ(check_status(state, std::vector<std::string>{"apps"})["apps"], "off");
  std::lock_guard lock(state.snapshot->mutex);
  EXPECT_TRUE(state.snapshot->value.appx);
  EXPECT_FALSE(state.snapshot->value.tasks);  // only the kinds the loaded checks need
}

TEST_F(CheckStatusTest, FailedQueryKeepsWhatWasHeld) {
  // This first refresh succeeds and fills the app list; without it there would be nothing for the
  // failing ones to keep.
  refresh_snapshot(state);
  for (const char* fault : {"truncated", "garbage", "appxFails"}) {
    set_machine_setting("snapshotFault", fault);
    refresh_snapshot(state);
    // The lock ends with the loop body, so the next refresh_snapshot is not called with the mutex
    // held.
    std::lock_guard lock(state.snapshot->mutex);
    EXPECT_TRUE(state.snapshot->value.appx) << fault;
  }
  set_machine_setting("snapshotFault", "bom");
  // The app list must come from this answer itself. `state` already holds one, so it could not
  // show whether the answer was read; a new AppState with the same tweaks can.
  AppState fresh;
  {
    std::lock_guard lock(fresh.tweaks.mutex);
    fresh.tweaks.value = state.tweaks.value;
  }
  refresh_snapshot(fresh);
  std::lock_guard lock(fresh.snapshot->mutex);
  EXPECT_TRUE(fresh.snapshot->value.appx);
}

TEST_F(CheckStatusTest, NotElevatedGetsNoFeaturesOrCapabilities) {
  set_machine_setting("elevated", false);
  SystemState s = query_system_state({"appx", "cap", "feature"});
  EXPECT_TRUE(s.appx);
  EXPECT_FALSE(s.features);
  EXPECT_FALSE(s.capabilities);
  set_machine_setting("elevated", true);
  s = query_system_state({"cap", "feature"});
  EXPECT_TRUE(s.features && !s.features->empty());
  EXPECT_TRUE(s.capabilities && !s.capabilities->empty());
}

TEST(EvaluateStatusesParallel, EveryTweakOnceWhateverTheChunking) {
  SystemState s;
  s.appx = std::unordered_set<std::string>{"a"};
  // Small lists stay on the calling thread, larger ones are split: the result is the same.
  for (size_t n : {0u, 1u, 8u, 9u, 127u, 128u, 129u, 843u, 1025u, 2000u}) {
    SCOPED_TRACE(n);
    std::vector<Tweak> tweaks;
    // The snapshot lists only "a", so odd indexes come out On and even ones Off. For n = 9 that is
    // four On and five Off, and a result attached to the wrong tweak shows up.
    for (size_t i = 0; i < n; ++i)
      tweaks.push_back(tweak("t" + std::to_string(i), {Check{Check::Appx{{i % 2 ? "a" : "b"}, true}}}));
    auto result = evaluate_statuses_parallel(tweaks, s);
    ASSERT_EQ(result.size(), n);
    for (size_t i = 0; i < n; ++i)
      EXPECT_EQ(result["t" + std::to_string(i)], i % 2 ? TweakStatus::On : TweakStatus::Off);
  }
}

TEST(CheckStatusCommand, RefusesIdsThatAreNotTexts) {
  quorvant::testing::register_tweaks_commands_once();
  auto reply = shell::invoke_command("check_status", Json{{"ids", 5}});
  ASSERT_FALSE(reply);
  EXPECT_TRUE(reply.error().starts_with("invalid args `ids` for command `check_status`: invalid type")) << reply.error();
}

}  // namespace
}  // namespace quorvant::tweaks
