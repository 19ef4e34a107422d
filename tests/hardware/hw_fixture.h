// A machine for hardware tests: the companion stand-in with a scripted scenario, the simulated
// NVIDIA library's state, a sysfs fixture tree, and helpers to read what they were asked.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/json.h"
#include "platform/process.h"
#include "support/eventually.h"
#include "support/test_machine.h"

namespace quorvant::hardware::fixture {

// A child process that is ended, with everything it started, when the test is done with it,
// whatever way the test ends.
struct OwnedChild {
  platform::Process process;
  explicit OwnedChild(platform::Process p) : process(std::move(p)) {}
  OwnedChild(const OwnedChild&) = delete;
  OwnedChild& operator=(const OwnedChild&) = delete;
  ~OwnedChild();
};

class HardwareTest : public quorvant::testing::MachineTest {
 public:
  // A device tree with one fan-controller chip (a temperature, a fan and a control with a
  // minimum of 20), a CPU and a GPU with its own fan control.
  static Json sample_hardware();

 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes hw/scenario.json of the machine root.
  void write_scenario(const Json& scenario);
  // The companion's request log: one object per request ({"n","pid","dry","request","at"}).
  std::vector<Json> companion_requests() const;
  std::vector<std::string> request_texts() const;
  // The stand-in's own state (controls' modes, counters).
  Json companion_state() const;

  // The host path of the record of GPU fans left manual, which lies beside the machine's claim on
  // the fans (gpu_fan_record.h); and where older versions kept it, in the user's data folder.
  static std::filesystem::path gpu_fan_record();
  static std::filesystem::path per_user_gpu_fan_record();

  // Writes nvml.json of the machine root (the simulated library's devices).
  void write_nvml(const Json& state);
  Json read_nvml() const;
  // The simulated library's call log: {"call","device","args","result"}.
  std::vector<Json> nvml_calls() const;

  // Runs the worker cycles every `cycle` instead of every 2 s. A stopped GPU curve worker's
  // hand-back is waited for up to a minute: the simulated library's calls are slow on a busy
  // machine, and the workers these tests stop do finish.
  static void short_cycle(std::chrono::milliseconds cycle = std::chrono::milliseconds(10));

  // Points the sensor seam at `root` (a fixture sysfs tree).
  void use_sysfs(const std::filesystem::path& root);

  // Waits until no background job named `name` runs; a failure when one still does at the end of
  // the tests' wait limit (a bound for a hung job only: a busy machine may take long to end a child).
  static ::testing::AssertionResult no_job_named(const std::string& name);
};

}  // namespace quorvant::hardware::fixture
