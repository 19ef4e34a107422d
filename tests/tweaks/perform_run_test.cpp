// The one tweak-run path of the page and the command line, through the real stand-in.
#include "tweaks/perform_run.h"

#include <gtest/gtest.h>

#include "machine/scheduled_tasks.h"
#include "support/test_machine.h"
#include "tweaks/journal.h"
#include "tweaks/snapshot.h"

namespace quorvant::tweaks {
namespace {

namespace fs = std::filesystem;

// parse_action compares the whole text without folding case or trimming, so "Apply" and "revert "
// are both refused. The message repeats the text as it came, trailing space included.
TEST(RunRequest, ActionsAreTheTwoExactWords) {
  struct Case {
    const char* text;
    std::expected<Action, std::string> expected;
  };
  const Case cases[] = {
      {"apply", Action::apply},
      {"revert", Action::revert},
      {"Apply", std::unexpected(std::string("неизвестное действие Apply"))},
      {"", std::unexpected(std::string("неизвестное действие "))},
      {"revert ", std::unexpected(std::string("неизвестное действие revert "))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_action(c.text), c.expected);
    // For an accepted word action_name must return the same word, which keeps the two functions
    // inverse to each other.
    if (c.expected) {
      EXPECT_EQ(action_name(*c.expected), std::string(c.text));
    }
  }
}

TEST(RunRequest, UnknownTweaksAreNamedInTheRefusal) {
  TweakMap tweaks;
  tweaks["a"].id = "a";
  ASSERT_TRUE(find_tweak(tweaks, "a"));
  EXPECT_EQ((*find_tweak(tweaks, "a"))->id, "a");
  // Ids are case-sensitive, so A does not find a. An empty id gets the same refusal, with nothing
  // after the last space.
  EXPECT_EQ(find_tweak(tweaks, "A"), std::unexpected(std::string("нет твика A")));
  EXPECT_EQ(find_tweak(tweaks, ""), std::unexpected(std::string("нет твика ")));
}

class PerformRunTest : public testing::MachineTest {
 protected:
  // A tweak whose apply script disables the task \Q\T and whose check wants it disabled.
  Tweak task_tweak() {
    fs::path dir = local_app_data() / "scripts";
    // The output of schtasks goes to nul, which leaves "disabled" as the script's single line of
    // output for the tests to compare.
    write_text(dir / "apply.bat", "@echo off\r\nschtasks /Change /TN \"\\Q\\T\" /Disable >nul\r\necho disabled\r\n");
    Tweak tweak;
    tweak.id = "task";
    tweak.title = "Задача";
    tweak.apply = "apply.bat";
    tweak.base_dir = dir.string();
    // The false is the wanted enabled state, so the tweak counts as on once the task is disabled.
    tweak.checks = {{Check::Task{"\\Q\\T", false}}};
    return tweak;
  }
};

TEST_F(PerformRunTest, TheStatusComesFromTheTweaksOwnKindsWithOrWithoutAHeldSnapshot) {
  for (bool with_held : {false, true}) {
    SCOPED_TRACE(with_held ? "held snapshot" : "fresh lists alone");
    // The first pass leaves the task disabled. Without putting it back enabled, the second pass
    // would start with the tweak already on and prove nothing about the run.
    winsim::put_scheduled_task({"\\Q\\T", true, {}});
    core::Locked<SystemState> held;
    // This snapshot still calls the task Ready, that is enabled. A status taken from it instead of
    // a fresh list would not be On.
    held.value = parse_system_state(R"({"appx":["Kept.Package"],"task":[["\\Q\\T","Ready"]]})");
    std::vector<std::string> lines;
    RunRecord record = perform_run(task_tweak(), Action::apply, {}, [&](std::string l) { lines.push_back(l); },
                                   with_held ? &held : nullptr);
    EXPECT_EQ(record.action, Action::apply);
    EXPECT_EQ(record.outcome.code, 0);
    EXPECT_EQ(record.outcome.output, std::vector<std::string>{"disabled"});
    EXPECT_EQ(lines, record.outcome.output);
    EXPECT_EQ(record.status, TweakStatus::On);
    // The held snapshot got the fresh task list and kept the kinds the run did not query.
    ASSERT_TRUE(held.value.tasks && held.value.appx);
    // Keys are stored in lower case, so \Q\T is found as \q\t. The value is the enabled state:
    // without the pointer the snapshot keeps its old true, with it the fresh list brings false.
    EXPECT_EQ(held.value.tasks->at("\\q\\t"), !with_held);
    EXPECT_EQ(held.value.appx->count("kept.package"), 1u);
    Json journal = get_journal(1);
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0]["action"], "apply");
    EXPECT_EQ(journal[0]["status"], "on");
  }
}

TEST_F(PerformRunTest, ARevertWithoutScriptIsRecordedNotThrown) {
  Tweak tweak = task_tweak();
  // The tweak has no revert script. The run then reports code -1 and one failure in its record and
  // still writes a journal entry, so a caller gets a result in the usual form.
  RunRecord record = perform_run(tweak, Action::revert, {}, [](std::string) {});
  EXPECT_EQ(record.action, Action::revert);
  EXPECT_EQ(record.outcome.code, -1);
  EXPECT_EQ(record.outcome.failed, 1u);
  Json journal = get_journal(1);
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0]["action"], "revert");
  EXPECT_EQ(journal[0]["status"], "unknown");  // the task does not exist: nothing to tell
}

}  // namespace
}  // namespace quorvant::tweaks
