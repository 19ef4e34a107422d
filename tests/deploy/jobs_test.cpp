// Script jobs through real children: slots, the reader's end rule, cancellation and the grace
// after the script's own end.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <thread>

#include "deploy/built_images.h"
#include "deploy/image.h"
#include "deploy_fixture.h"
#include "platform/fs.h"
#include "platform/machine.h"
#include "platform/process.h"
#include "support/eventually.h"

namespace quorvant::deploy {
namespace {

using namespace std::chrono_literals;
using fixture::DeployTest;
using quorvant::testing::eventually;

constexpr JobKind KINDS[] = {JobKind::driver, JobKind::iso, JobKind::image, JobKind::usb};

// Serves both as the trace label and as part of file names, which keeps the kinds' signal files
// apart within one test.
std::string name_of(JobKind kind) { return std::string(job_event(kind)); }

// The state letter of /proc/<pid>/stat ('Z' for an ended child not yet reaped), or '?' when gone.
char process_state(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  // The extra parentheses make this a variable; without them the line would declare a function.
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  // The command name stands in parentheses and may itself contain spaces or a closing parenthesis,
  // so the last one is the only reliable mark. In "123 (sh) Z 1" it is at index 7 and the state at
  // 9. A vanished process gives an empty text and so '?'.
  size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

class JobsTest : public DeployTest {};

TEST_F(JobsTest, ASecondStartIsRefusedPerKindUntilTheJobEnds) {
  const std::pair<JobKind, std::string> refusals[] = {{JobKind::driver, "Модуль драйверов уже работает"},
                                                      {JobKind::iso, "Загрузка уже идёт"},
                                                      {JobKind::image, "Сборка уже идёт"},
                                                      {JobKind::usb, "Запись уже идёт"}};
  for (const auto& [kind, refusal] : refusals) {
    SCOPED_TRACE(name_of(kind));
    std::string go = file(name_of(kind) + ".go");
    ASSERT_TRUE(start_job(fixture_job(kind, fixture("wait.ps1", "waitfile " + go + "\nout DONE ok\n"))));
    bool prepared = false;
    JobStart second = fixture_job(kind, fixture("other.ps1", "out DONE\n"));
    // Records whether it was called. A refused start must not do the preparation at all, since
    // that could change things the running job still uses.
    second.prepare = [&] {
      prepared = true;
      return std::expected<std::string, std::string>(std::unexpected(std::string("never")));
    };
    EXPECT_EQ(start_job(second), std::unexpected(refusal));
    EXPECT_FALSE(prepared) << "the busy check comes first";
    // Creating the file lets the first script go on and end; after finish the same kind must
    // accept a new job.
    write_text(go, "");
    finish(kind);
    EXPECT_TRUE(start_job(fixture_job(kind, fixture("again.ps1", "out DONE again\n"))));
    finish(kind);
  }
}

TEST_F(JobsTest, ConcurrentStartsStartOneProcess) {
  // The script waits for a file, so the winner holds the slot until all eight threads have tried.
  // A script that ended at once could free it for a second start.
  std::string script = fixture("hold.ps1", "waitfile " + file("go") + "\n");
  std::atomic<int> started{0};
  std::vector<std::jthread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      if (start_job(fixture_job(JobKind::image, script))) ++started;
    });
  // Destroying the jthreads joins them, so the counter is final when it is read.
  threads.clear();
  EXPECT_EQ(started.load(), 1);
  write_text(file("go"), "");
  finish(JobKind::image);
  EXPECT_EQ(invocations().size(), 1u);
}

TEST_F(JobsTest, CancelKillsTheWholeTreeAndEndsWithTheEndTextOnce) {
  // The two descendants are started before the STEP line, so their pid files exist once the event
  // has arrived. One stays in the script's process group and one leaves it: ending the group alone
  // would miss the second.
  std::string script = fixture("tree.ps1", "holder 60000 " + file("in-group") + "\norphan 60000 " + file("outside") +
                                               "\nout STEP 1/3 работаю\nwaitfile " + file("never") + "\n");
  ASSERT_TRUE(start_job(fixture_job(JobKind::driver, script)));
  ASSERT_TRUE(events.wait_for("driver-event"));
  int in_group = read_pid(file("in-group")), outside = read_pid(file("outside"));
  cancel_job(JobKind::driver);
  finish(JobKind::driver);
  auto all = events.payloads("driver-event");
  // Exactly two events: the step, and one end text for the cancellation, with nothing added when
  // the killed child is noticed.
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0]["kind"], "step");
  EXPECT_EQ(all[1], (Json{{"kind", "fail"}, {"text", "Прервано"}, {"step", 0}, {"total", 0}, {"pct", 0},
                          {"doneMb", 0}, {"totalMb", 0}, {"data", nullptr}}));
  EXPECT_FALSE(job_running(JobKind::driver));
  EXPECT_FALSE(platform::process_running(in_group));
  EXPECT_FALSE(platform::process_running(outside));
  EXPECT_NE(platform::read_call_log().find("taskkill.exe /T /F /PID "), std::string::npos);
}

TEST_F(JobsTest, CancelWithNothingRunningStartsNoTaskkill) {
  // Without a job there is no pid to end, so a cancel must neither start taskkill nor send an
  // event.
  for (JobKind kind : KINDS) cancel_job(kind);
  EXPECT_EQ(platform::read_call_log().find("taskkill"), std::string::npos);
  EXPECT_TRUE(events.events().empty());
}

TEST_F(JobsTest, AnEndWithoutFinalLineGetsTheKindsEndText) {
  // The fields differ by kind: driver has step counts, megabytes and data, image only step counts,
  // iso and usb only the percentage and megabytes. The whole object is compared, so an extra or
  // missing field fails.
  const std::pair<JobKind, Json> ends[] = {
      {JobKind::driver, {{"kind", "fail"}, {"text", "Прервано"}, {"step", 0}, {"total", 0}, {"pct", 0}, {"doneMb", 0}, {"totalMb", 0}, {"data", nullptr}}},
      {JobKind::iso, {{"kind", "fail"}, {"text", "Загрузка прервана"}, {"pct", 0}, {"doneMb", 0}, {"totalMb", 0}}},
      {JobKind::image, {{"kind", "fail"}, {"text", "Сборка прервана"}, {"step", 0}, {"total", 0}}},
      {JobKind::usb, {{"kind", "fail"}, {"text", "Запись прервана"}, {"pct", 0}, {"doneMb", 0}, {"totalMb", 0}}},
  };
  for (const auto& [kind, end] : ends) {
    SCOPED_TRACE(name_of(kind));
    // The FAIL line has no text and the exit code is 3; neither replaces the end text, which must
    // still be the last event.
    ASSERT_TRUE(start_job(fixture_job(kind, fixture("quit.ps1", "out STEP 1/2 первый\nout FAIL \nexit 3\n"))));
    finish(kind);
    auto all = events.payloads(job_event(kind));
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back(), end);
    EXPECT_EQ(all.front()["kind"], "step");
  }
}

TEST_F(JobsTest, LinesAfterDoneStillBecomeEventsAndNoEndTextFollows) {
  // DONE settles how the job ends but does not stop the reading: the warning and the plain line
  // still arrive in order, and no fail event is added after them.
  ASSERT_TRUE(start_job(fixture_job(JobKind::driver, fixture("more.ps1", "out DONE готово\nout WARN позже\nout просто строка\n"))));
  finish(JobKind::driver);
  auto all = events.payloads("driver-event");
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0]["kind"], "done");
  EXPECT_EQ(all[1]["kind"], "warn");
  EXPECT_EQ(all[2]["text"], "просто строка");
}

// A JSON value followed by a NUL byte and more is not one JSON value: the full parser gives such
// INFO and ITEM lines as plain output, whole, and reads on.
TEST_F(JobsTest, AValueFollowedByANulByteIsPlainOutput) {
  // INFO {"a":1} NUL x, ITEM [1] NUL [2].
  ASSERT_TRUE(start_job(fixture_job(
      JobKind::driver, fixture("nul.ps1", "raw 494e464f207b2261223a317d00780a\nraw 4954454d205b315d005b325d0a\n"
                                          "out INFO {\"a\":1}\nout DONE\n"))));
  finish(JobKind::driver);
  auto all = events.payloads("driver-event");
  ASSERT_EQ(all.size(), 4u) << Json(all).dump();
  using namespace std::string_literals;
  // The s suffix keeps the text's full length. Built from a plain literal, the string would stop
  // at the NUL byte and the comparison would miss what follows it.
  const std::pair<std::string, Json> expected[] = {{"line", "INFO {\"a\":1}\0x"s},
                                                   {"line", "ITEM [1]\0[2]"s},
                                                   {"info", {{"a", 1}}},
                                                   {"done", nullptr}};
  for (size_t i = 0; i < all.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(all[i]["kind"], expected[i].first);
    if (expected[i].first == "line") {
      EXPECT_EQ(all[i]["text"], expected[i].second);
      EXPECT_EQ(all[i]["data"], nullptr);
    } else {
      EXPECT_EQ(all[i]["data"], expected[i].second);
    }
  }
}

// A line that is not UTF-8 ends the reading: what follows it is never read, and the job ends with
// its kind's end text once the script has exited.
TEST_F(JobsTest, ALineThatIsNotUtf8EndsTheReading) {
  const std::pair<JobKind, std::string> ends[] = {{JobKind::driver, "Прервано"},
                                                  {JobKind::iso, "Загрузка прервана"},
                                                  {JobKind::image, "Сборка прервана"},
                                                  {JobKind::usb, "Запись прервана"}};
  for (const auto& [kind, end_text] : ends) {
    SCOPED_TRACE(name_of(kind));
    // The recorder keeps the events of earlier jobs, so only those after this count belong to the
    // job under test.
    size_t before = events.payloads(job_event(kind)).size();
    // "WARN \xff\xfe", then lines that would finish the job.
    ASSERT_TRUE(start_job(fixture_job(
        kind, fixture("bytes.ps1", "out STEP 1/2 начало\nraw 5741524e20fffe0a\nout DONE готово\nout FAIL нет\n"))));
    finish(kind);
    auto all = events.payloads(job_event(kind));
    std::vector<Json> mine(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    // The step and the end text are all there is: the DONE and FAIL lines after the broken one
    // must leave no trace.
    ASSERT_EQ(mine.size(), 2u) << Json(mine).dump();
    EXPECT_EQ(mine[0]["kind"], "step");
    EXPECT_EQ(mine[1]["kind"], "fail");
    EXPECT_EQ(mine[1]["text"], end_text);
  }
}

TEST_F(JobsTest, AnImageWhoseDoneLineIsNotUtf8IsNotRecorded) {
  JobStart start = fixture_job(JobKind::image, fixture("image.ps1", "raw 444f4e4520433a5c496d616765735c71756f7276616e742dff2e69736f0a\n"));
  // The rule used for image builds takes the place of the fixture's, so that the recording of a
  // finished image is part of what is tested.
  start.rule = image_build_rule();
  ASSERT_TRUE(start_job(std::move(start)));
  finish(JobKind::image);
  auto all = events.payloads("image-event");
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0], (Json{{"kind", "fail"}, {"text", "Сборка прервана"}, {"step", 0}, {"total", 0}}));
  EXPECT_TRUE(read_built_images().empty());
  // An empty list alone could also come from a file without entries; this shows that none was
  // written.
  EXPECT_FALSE(platform::path_exists(built_images_path()));
}

// The start never waits on a script that has sent its last line but still exits: it may run on
// the window's thread. The page starts the next step once the end event has arrived.
TEST_F(JobsTest, AStartWhileTheLastScriptStillExitsIsRefusedAtOnce) {
  for (JobKind kind : KINDS) {
    SCOPED_TRACE(name_of(kind));
    std::string go = file(name_of(kind) + ".exit");
    ASSERT_TRUE(start_job(fixture_job(kind, fixture("ending.ps1", "out DONE готово\nwaitfile " + go + "\n"))));
    ASSERT_TRUE(events.wait_for(std::string(job_event(kind))));
    // Lets the script exit once the start has answered, or after 2 s if it does not answer.
    std::atomic<bool> answered{false};
    // A start that wrongly waited for the script would hang the test. After 200 waits of 10 ms
    // this thread creates the file itself, so such a start returns and the check below reports it.
    std::jthread release([&] {
      for (int i = 0; i < 200 && !answered; ++i) std::this_thread::sleep_for(10ms);
      if (!answered) write_text(go, "");
    });
    auto second = start_job(fixture_job(kind, fixture("next.ps1", "out DONE next\n")));
    // Here the script may not have exited yet. If the start had blocked until the release, the job
    // would already be over.
    EXPECT_TRUE(job_running(kind)) << "answered only after the script had exited";
    answered = true;
    release.join();
    EXPECT_FALSE(second);
    // Only now may the script exit; after finish the slot must take a job again.
    write_text(go, "");
    finish(kind);
    EXPECT_TRUE(start_job(fixture_job(kind, fixture("next.ps1", "out DONE next\n"))));
    finish(kind);
  }
}

TEST_F(JobsTest, ALingeringDescendantCannotHoldTheJobAndThePidStaysReservedMeanwhile) {
  ASSERT_TRUE(start_job(fixture_job(
      JobKind::usb, fixture("linger.ps1", "pidfile " + file("self") + "\nholder 60000 " + file("holder") + "\nout DONE x\n"))));
  int self = read_pid(file("self")), holder = read_pid(file("holder"));
  // The script has ended but its descendant keeps the pipe: the slot still holds the unreaped child.
  EXPECT_TRUE(eventually([&] { return process_state(self) == 'Z'; }, "the script a zombie")) << process_state(self);
  // As long as the child is not reaped the system cannot give its pid to another process, so a
  // cancel at this point could not hit a stranger.
  EXPECT_TRUE(job_running(JobKind::usb));
  finish(JobKind::usb);
  // By the time finish returns the child has been reaped and its entry in /proc is gone.
  EXPECT_EQ(process_state(self), '?');
  EXPECT_TRUE(platform::process_running(holder)) << "the descendant was left alone";
  // The job leaves the descendant running, so the test has to end it itself.
  platform::kill_process_tree(holder);
  auto all = events.payloads("usb-event");
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0]["kind"], "done");
}

TEST_F(JobsTest, FourKindsRunAtOnceAndKeepTheirOutputOrder) {
  // All four scripts wait for the same file, so their output starts together and the readers
  // really run side by side.
  std::string body = "waitfile " + file("go") + "\n";
  for (int i = 1; i <= 300; ++i) body += "out STEP " + std::to_string(i) + "/300 шаг\n";
  body += "out DONE конец\n";
  std::string script = fixture("many.ps1", body);
  for (JobKind kind : KINDS) ASSERT_TRUE(start_job(fixture_job(kind, script)));
  for (JobKind kind : KINDS) EXPECT_TRUE(job_running(kind));
  write_text(file("go"), "");
  for (JobKind kind : KINDS) {
    SCOPED_TRACE(name_of(kind));
    finish(kind);
    auto all = events.payloads(job_event(kind));
    ASSERT_EQ(all.size(), 301u);
    for (size_t i = 0; i < 300; ++i) {
      // For iso and usb the counter stays in the text; for driver and image it is parsed into the
      // step field. Either way the numbers must run from 1 to 300 without a gap, which makes 301
      // events with the done line.
      if (kind == JobKind::iso || kind == JobKind::usb) EXPECT_EQ(all[i]["text"], std::to_string(i + 1) + "/300 шаг");
      else EXPECT_EQ(all[i]["step"], i + 1);
    }
    EXPECT_EQ(all[300]["kind"], "done");
  }
}

// Covers the two ways a start can fail, an error from prepare and a PowerShell that cannot be
// started. In both the caller gets the reason as the return value, no event is sent, and the slot
// is free again.
TEST_F(JobsTest, PrepareErrorsAndStartFailuresLeaveTheSlotEmpty) {
  JobStart bad = fixture_job(JobKind::iso, fixture("x.ps1", "out DONE\n"));
  bad.prepare = [] { return std::expected<std::string, std::string>(std::unexpected(std::string("плохой аргумент"))); };
  EXPECT_EQ(start_job(bad), std::unexpected(std::string("плохой аргумент")));
  EXPECT_FALSE(job_running(JobKind::iso));
  set_machine_setting("missingTools", Json::array({"powershell.exe"}));
  auto failed = start_job(fixture_job(JobKind::iso, fixture("x.ps1", "out DONE\n")));
  ASSERT_FALSE(failed);
  // A missing program is reported with the system's own text for ENOENT.
  EXPECT_EQ(failed.error(), platform::system_error_text(ENOENT));
  EXPECT_FALSE(job_running(JobKind::iso));
  EXPECT_TRUE(events.events().empty());
}

}  // namespace
}  // namespace quorvant::deploy
