// What the deployment tests share: a machine with an event recorder and fixture scripts run
// through the real powershell.exe stand-in.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "deploy/jobs.h"
#include "deploy/scripts.h"
#include "support/event_recorder.h"
#include "support/test_machine.h"

namespace quorvant::deploy::fixture {

class DeployTest : public quorvant::testing::MachineTest {
 protected:
  void TearDown() override;

  // Writes a fixture script (directives after "# winsim-fixture") and returns its path.
  std::string fixture(const std::string& name, const std::string& body);
  // A job start running `script` merged, with the kind's own rule.
  static JobStart fixture_job(JobKind kind, const std::string& script);
  // A file of the test's data folder, which the program lends the machine: the stand-in reaches
  // no other host folder.
  std::string file(const std::string& name) const { return (local_app_data() / name).string(); }
  // The invocation log of the stand-in host, one object per line.
  std::vector<Json> invocations() const;
  // Runs a job through its command to its end; its events, which must end with exactly one done
  // or fail.
  std::vector<Json> job(JobKind kind, std::string_view command, const Json& args);
  // Waits until the job of `kind` has ended and its reader emitted everything.
  static void finish(JobKind kind);
  // Waits until `path` holds a process id and returns it.
  static int read_pid(const std::string& path);

  quorvant::testing::EventRecorder events;
};

}  // namespace quorvant::deploy::fixture
