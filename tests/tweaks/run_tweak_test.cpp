/*
 * Drives run_tweak from call to finished run on a test machine: a test puts tweaks into an
 * AppState, starts a run and then compares the recorded "run-event" payloads, and often the
 * journal, with what the script should have caused. A refused call returns an error and emits no
 * event, while an accepted one returns a run id and reports everything else through events. Tests
 * therefore wait for a run's "done" before they look at its results. The disk-full test replaces
 * the write entry of a shared syscall table and has to put it back before it goes on.
 */
#include "tweaks/run_tweak.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/fs.h"
#include "platform/posix/syscalls.h"
#include "platform/registry.h"
#include "shell/command.h"
#include "shell/data_dir.h"
#include "support/event_recorder.h"
#include "support/test_machine.h"
#include "tweaks_commands.h"
#include "tweaks/journal.h"

namespace quorvant::tweaks {
namespace {

namespace fs = std::filesystem;

// Writes to the journal since the fault below was installed.
std::atomic<int> journal_writes{0};

// The write hook sees only a descriptor, so the path comes from its /proc/self/fd link. readlink
// adds no terminating zero, hence the view built from n; a failed call gives -1 and counts as not
// the journal.
bool is_journal(int fd) {
  char target[4096];
  ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target);
  return n > 0 && std::string_view(target, static_cast<size_t>(n)).ends_with("/journal.jsonl");
}

// The first write to the journal takes half of its bytes, the next one finds the disk full.
ssize_t journal_write_cut(int fd, const void* bytes, size_t size) {
  // Only journal writes advance the counter, so output to other descriptors in between cannot use
  // up the fault. From the third journal write on, everything passes through again.
  if (is_journal(fd)) {
    int n = journal_writes++;
    // A short write is a success that reports fewer bytes: for 200 bytes it stores and returns
    // 100, and the caller has to come back for the rest, which then meets ENOSPC.
    if (n == 0) return platform::posix::system_calls().write(fd, bytes, size / 2);
    if (n == 1) return errno = ENOSPC, -1;
  }
  return platform::posix::system_calls().write(fd, bytes, size);
}

// Compared as a sequence with each event's keys, so a missing, extra or reordered key fails.
const char* const KEYS[] = {"runId", "kind", "id", "action", "line", "code", "failed", "status", "backup", "journal"};

class RunTweakTest : public testing::MachineTest {
 protected:
  // Adds a tweak with the apply script `text` to `state`.
  Tweak& add(const std::string& id, const std::string& text) {
    fs::path dir = local_app_data() / "scripts";
    write_text(dir / (id + ".bat"), text);
    Tweak tweak;
    tweak.id = id;
    tweak.title = "Твик " + id;
    tweak.apply = id + ".bat";
    tweak.base_dir = dir.string();
    // The reference is to the stored tweak, so a test can still set its checks after adding it.
    // Adding the same id again replaces the earlier one.
    return state.tweaks.value[id] = tweak;
  }
  // The events of run `run_id`, once its "done" has arrived.
  std::vector<Json> run_events(std::uint64_t run_id) {
    // n counts the events of all runs, not just this one, so the whole list is filtered again
    // after each arrival. A run that has already finished is found on the first pass.
    for (size_t n = 1; recorder.wait_for("run-event", n); ++n) {
      std::vector<Json> mine;
      for (const Json& e : recorder.payloads("run-event"))
        if (e["runId"] == run_id) mine.push_back(e);
      if (!mine.empty() && mine.back()["kind"] == "done") return mine;
    }
    // The wait gave up. Callers compare the kinds first, so an empty list fails there before any
    // event is indexed.
    return {};
  }
  static std::vector<std::string> kinds(const std::vector<Json>& events) {
    std::vector<std::string> out;
    for (const Json& e : events) out.push_back(e["kind"]);
    return out;
  }

  AppState state;
  testing::EventRecorder recorder;
};

TEST_F(RunTweakTest, RefusesUnknownActionsAndTweaksWithoutUsingARunId) {
  add("a", "@echo off\r\n");
  EXPECT_EQ(run_tweak(state, "a", "Apply", {}), std::unexpected(std::string("неизвестное действие Apply")));
  EXPECT_EQ(run_tweak(state, "zzz", "apply", {}), std::unexpected(std::string("нет твика zzz")));
  AppState empty;
  EXPECT_EQ(run_tweak(empty, "a", "revert", {}), std::unexpected(std::string("нет твика a")));
  EXPECT_TRUE(recorder.payloads("run-event").empty());
  // A refusal must not use up a number: the other tests expect the first accepted run to be 1.
  EXPECT_EQ(state.run_counter, 0u);
}

TEST_F(RunTweakTest, ARunIsQueuedStartedReportsLinesAndEndsWithStatusAndJournal) {
  ASSERT_TRUE(platform::reg_create(platform::RegRoot::current_user, "Software\\QuorvantTest")
                  ->set_value("v", platform::reg_dword(1)));
  Tweak& tweak = add("set_v",
                     "@echo off\r\necho %OPT_LEVEL%\r\nreg add HKCU\\Software\\QuorvantTest /v v /t REG_DWORD /d 0 /f >nul\r\n");
  // The check does two jobs: it names the key to save before the script runs, and it is met once
  // the script has changed v from 1 to 0, which gives the status "on".
  tweak.checks = {{Check::Set{"HKCU", "Software\\QuorvantTest", "v", "dword", Json(0)}}};

  auto run_id = run_tweak(state, "set_v", "apply", {{"level", "2"}});
  ASSERT_EQ(run_id, 1u);
  std::vector<Json> events = run_events(1);
  // The first "line" is the backup notice, the second the echoed option; reg add prints to nul and
  // adds none.
  ASSERT_EQ(kinds(events), (std::vector<std::string>{"queued", "started", "line", "line", "done"}));
  for (const Json& e : events) {
    std::vector<std::string> keys;
    for (auto it = e.begin(); it != e.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, std::vector<std::string>(std::begin(KEYS), std::end(KEYS)));
    EXPECT_EQ(e["id"], "set_v");
    EXPECT_EQ(e["action"], "apply");
  }
  EXPECT_TRUE(events[0]["line"].is_null() && events[0]["status"].is_null());
  const Json& backup_line = events[2]["line"];
  EXPECT_EQ(events[3]["line"], "2");
  const Json& done = events[4];
  EXPECT_EQ(done["code"], 0);
  EXPECT_EQ(done["failed"], 0);
  EXPECT_EQ(done["status"], "on");
  ASSERT_TRUE(done["backup"].is_string());
  EXPECT_EQ(backup_line, "Файл сохранения реестра: " + done["backup"].get<std::string>());
  EXPECT_TRUE(done["line"].is_null());

  Json journal = get_journal(10);
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0]["id"], "set_v");
  EXPECT_EQ(journal[0]["title"], "Твик set_v");
  EXPECT_EQ(journal[0]["status"], "on");
  EXPECT_EQ(journal[0]["backup"], done["backup"]);
  EXPECT_EQ(journal[0]["output"], Json::array({"2"}));  // the backup notice is for the page only
}

TEST_F(RunTweakTest, RunsNeverOverlap) {
  add("a", "@echo off\r\necho a\r\n");
  add("b", "@echo off\r\necho b\r\n");
  EXPECT_EQ(run_tweak(state, "a", "apply", {}), 1u);
  EXPECT_EQ(run_tweak(state, "b", "apply", {}), 2u);
  run_events(1);
  run_events(2);
  std::vector<std::string> order;
  for (const Json& e : recorder.payloads("run-event")) order.push_back(e["kind"].get<std::string>() + std::to_string(e["runId"].get<int>()));
  // A missing event gets the index order.size(), past all others, so a lost "done" fails the
  // comparisons below.
  auto at = [&](const std::string& s) { return std::find(order.begin(), order.end(), s) - order.begin(); };
  // Both are queued at once; whichever starts first ends before the other starts.
  EXPECT_LT(at("queued2"), std::min(at("done1"), at("done2")));
  bool one_first = at("started1") < at("started2");
  // For example, queued1 queued2 started1 done1 started2 done2 compares done1 at 3 with started2
  // at 4.
  EXPECT_LT(one_first ? at("done1") : at("done2"), one_first ? at("started2") : at("started1"))
      << ::testing::PrintToString(order);
}

TEST_F(RunTweakTest, EveryLineIsAnEventAndTheJournalKeepsTheLastSixty) {
  add("many", "@echo off\r\nfor /l %%i in (1,1,75) do echo line %%i\r\n");
  ASSERT_TRUE(run_tweak(state, "many", "apply", {}));
  std::vector<Json> events = run_events(1);
  EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const Json& e) { return e["kind"] == "line"; }), 75);
  EXPECT_EQ(events.back()["status"], "unknown");  // no checks
  Json output = get_journal(1)[0]["output"];
  ASSERT_EQ(output.size(), 60u);
  EXPECT_EQ(output.front(), "line 16");
  EXPECT_EQ(output.back(), "line 75");
}

TEST_F(RunTweakTest, ARevertWithoutScriptEndsAtOnceAndSaysWhy) {
  add("a", "@echo off\r\n");
  // The call itself succeeds: a missing revert script is reported through the run's events, unlike
  // an unknown action, which is refused up front.
  ASSERT_TRUE(run_tweak(state, "a", "revert", {}));
  std::vector<Json> events = run_events(1);
  ASSERT_EQ(kinds(events), (std::vector<std::string>{"queued", "started", "line", "done"}));
  EXPECT_EQ(events[2]["line"], "у этого твика нет файла отката");
  EXPECT_EQ(events[3]["code"], -1);
  EXPECT_EQ(events[3]["failed"], 1);
  EXPECT_TRUE(events[3]["backup"].is_null());
}

TEST_F(RunTweakTest, AJournalLineCutShortIsTakenBackAndTheRunSaysSo) {
  add("cut", "@echo off\r\necho Строка вывода\r\n");
  const std::string journal = shell::data_file_path("journal.jsonl");
  const std::string earlier = R"({"ts":"2026-01-01 10:00:00","id":"old","title":"Старый","action":"apply","code":0,)"
                              R"("failed":0,"status":"on","backup":null,"output":[],"version":"0.6.54"})" "\n";
  write_text(journal, earlier);
  platform::posix::Syscalls& table = platform::posix::syscalls();
  const platform::posix::Syscalls saved = table;
  table.write = journal_write_cut;
  auto cut = run_tweak(state, "cut", "apply", {});
  // No ASSERT here, since leaving the test early would skip the restore below and keep the faulty
  // write installed for later tests.
  std::vector<Json> events = cut ? run_events(*cut) : std::vector<Json>{};
  table = saved;
  EXPECT_EQ(kinds(events), (std::vector<std::string>{"queued", "started", "line", "line", "done"}));
  // Without checks there is no backup notice, so the script's output is events[2] and the journal
  // failure follows it.
  EXPECT_EQ(events.size() > 3 ? events[3]["line"] : Json(), "Строка журнала не записана: " + platform::system_error_text(ENOSPC));
  // Byte for byte the earlier content: the half line that did reach the file has been removed
  // again.
  EXPECT_EQ(platform::read_file(journal).value_or(""), earlier);

  // The next run's line stands on a line of its own.
  auto next = run_tweak(state, "cut", "apply", {});
  ASSERT_TRUE(next);
  EXPECT_EQ(kinds(run_events(*next)), (std::vector<std::string>{"queued", "started", "line", "done"}));
  Json entries = get_journal(10);
  // The new entry comes first, then the old one; the run whose write failed left none.
  ASSERT_EQ(entries.size(), 2u) << platform::read_file(journal).value_or("");
  EXPECT_EQ(entries[0]["id"], "cut");
  EXPECT_EQ(entries[0]["output"], Json::array({"Строка вывода"}));
  EXPECT_EQ(entries[1]["id"], "old");
}

TEST_F(RunTweakTest, TheCommandReadsItsArguments) {
  quorvant::testing::register_tweaks_commands_once();
  // The number 1 is not a string, so the arguments are rejected before the tweak "x", which does
  // not exist either, is looked up.
  auto bad_opts = shell::invoke_command("run_tweak", Json{{"id", "x"}, {"action", "apply"}, {"opts", {{"a", 1}}}});
  ASSERT_FALSE(bad_opts);
  EXPECT_TRUE(bad_opts.error().starts_with("invalid args `opts` for command `run_tweak`")) << bad_opts.error();
  // Null opts are accepted, so the call gets as far as the lookup.
  auto unknown = shell::invoke_command("run_tweak", Json{{"id", "no_such_tweak"}, {"action", "apply"}, {"opts", nullptr}});
  EXPECT_EQ(unknown, std::unexpected(std::string("нет твика no_such_tweak")));
}

}  // namespace
}  // namespace quorvant::tweaks
