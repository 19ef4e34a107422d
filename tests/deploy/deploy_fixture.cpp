/*
 * Implements the shared steps of the deployment tests: writing fixture scripts, starting jobs,
 * waiting for them and collecting what they emitted. A job runs apart from the test and reports
 * through the event recorder, so a test starts it, waits for its end and only then reads the
 * events.
 */
#include "deploy_fixture.h"

#include <algorithm>
#include <thread>

#include "shell/command.h"
#include "support/eventually.h"

namespace quorvant::deploy::fixture {

using namespace std::chrono_literals;
using quorvant::testing::eventually;

void DeployTest::TearDown() {
  // Jobs are cancelled and awaited before the base class takes the machine down, so none is still
  // running on it. A kind that fails to end is reported, and the loop goes on to the others.
  for (JobKind kind : {JobKind::driver, JobKind::iso, JobKind::image, JobKind::usb}) {
    cancel_job(kind);
    EXPECT_TRUE(wait_job_finished(kind, 60s));
  }
  MachineTest::TearDown();
}

std::string DeployTest::fixture(const std::string& name, const std::string& body) {
  auto path = local_app_data() / "scripts" / name;
  write_text(path, "# winsim-fixture\n" + body);
  return path.string();
}

JobStart DeployTest::fixture_job(JobKind kind, const std::string& script) {
  // The script text is captured by value because the job calls this function after fixture_job has
  // returned.
  return JobStart{kind, [script] { return std::expected<std::string, std::string>(CommandText(script).merged().text()); },
                  {}, standard_rule(kind)};
}

std::vector<Json> DeployTest::invocations() const {
  std::vector<Json> out;
  std::string text = read_text(machine() / "engine-calls.log");
  for (size_t pos = 0; pos < text.size();) {
    size_t end = text.find('\n', pos);
    out.push_back(Json::parse(text.substr(pos, end - pos)));
    pos = end + 1;
  }
  return out;
}

std::vector<Json> DeployTest::job(JobKind kind, std::string_view command, const Json& args) {
  // The recorder keeps events of earlier jobs in the same test. Counting them first lets the slice
  // below begin at this job's own: with 4 before and 9 after, the last 5 are returned.
  size_t before = events.payloads(job_event(kind)).size();
  auto started = shell::invoke_command(command, args);
  EXPECT_EQ(started, Json(nullptr)) << (started ? "" : started.error());
  // The events may be read only after this wait, since a null reply to the command says that the
  // job started, not that it ended.
  finish(kind);
  auto all = events.payloads(job_event(kind));
  std::vector<Json> mine(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
  EXPECT_EQ(std::count_if(mine.begin(), mine.end(), [](const Json& e) { return e["kind"] == "done" || e["kind"] == "fail"; }), 1)
      << Json(mine).dump();
  return mine;
}

// An image or driver job is dozens of stand-in processes end to end: on a busy machine it runs past
// the minute a single wait gets. Only a job that never ends waits this out.
void DeployTest::finish(JobKind kind) { ASSERT_TRUE(wait_job_finished(kind, 5 * testing::wait_limit())); }

int DeployTest::read_pid(const std::string& path) {
  EXPECT_TRUE(eventually([&] { return !read_text(path).empty(); }, "the pid file " + path));
  return std::stoi(read_text(path));
}

}  // namespace quorvant::deploy::fixture
