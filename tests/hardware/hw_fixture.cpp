#include "hw_fixture.h"

#include <algorithm>
#include <mutex>
#include <thread>

#include "hardware/commands.h"
#include "hardware/exit_gate.h"
#include "hardware/fan_control.h"
#include "hardware/gpu_fan_curve.h"
#include "hardware/gpu_fan_record.h"
#include "hardware/hwmon.h"
#include "hardware/nvml.h"
#include "hardware/oc_apply.h"
#include "hardware/oc_state.h"
#include "hardware/timing.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/machine_paths.h"
#include "shell/data_dir.h"
#include "shell/machine_data_dir.h"
#include "shell/background.h"

namespace fs = std::filesystem;

namespace quorvant::hardware::fixture {
namespace {

// Safe to call while the log is being written. A missing file gives an empty list, so "no requests
// yet" and "no log yet" look the same.
std::vector<Json> json_lines(const fs::path& file) {
  std::vector<Json> out;
  auto text = platform::read_file(file.string());
  if (!text) return out;
  size_t start = 0;
  while (start < text->size()) {
    // A line still being written has no line feed yet: it is read next time.
    size_t end = text->find('\n', start);
    if (end == std::string::npos) break;
    if (end > start) out.push_back(Json::parse(text->substr(start, end - start)));
    start = end + 1;
  }
  return out;
}

// A file that can't be read gives null, while text that isn't JSON throws from Json::parse.
Json read_json(const fs::path& file) {
  auto text = platform::read_file(file.string());
  return text ? Json::parse(*text) : Json(nullptr);
}

}  // namespace

OwnedChild::~OwnedChild() {
  // A zero wait only asks whether the child has ended; if so, there is nothing to kill.
  if (process.wait_for(std::chrono::milliseconds(0))) return;
  process.kill_tree();
  (void)process.wait();
}

void HardwareTest::SetUp() {
  MachineTest::SetUp();
  static std::once_flag registered;
  // SetUp runs for every test, but the commands are registered once per process.
  std::call_once(registered, register_hardware_commands);
  platform::unset_env("QUORVANT_HW_DRY");
  // Each test says which NVIDIA cards its machine has; none unless it writes nvml.json.
  std::filesystem::remove(machine() / "nvml.json");
  forget_nvml_library();  // found again on this machine when the test first asks
  set_companion_locator([] { return std::expected<std::string, std::string>(QUORVANT_COMPANION); });
  // What an earlier test of this process left behind (an applied profile, a recovered message)
  // is not this test's.
  forget_oc_state();
  forget_gpu_fan_holds();
}

void HardwareTest::TearDown() {
  // Nothing of this test may run on into the next one's machine: workers hand back and end, the
  // companion quits.
  stop_fan_control_and_wait();
  // The workers end before the companion is stopped, because a later request from one of them
  // would start a new companion.
  stop_gpu_fan_curve_and_wait();
  shell::stop_all_background();
  forget_fan_targets();
  stop_hw_helper();
  // A test may have closed companion requests, as the program's exit does; the next test in this
  // process needs them open.
  reopen_hw_work();
  hw_set_dry(false);
  hand_back_fixed_fans();  // on this test's card, not on the next test's
  forget_oc_state();
  // Reset only after the workers have ended, so they finish under the test's own timing. This also
  // drops a clock the test had put in.
  set_hw_timing(default_hw_timing());
  MachineTest::TearDown();
}

void HardwareTest::write_scenario(const Json& scenario) { write_text(machine() / "hw" / "scenario.json", scenario.dump(2)); }

std::vector<Json> HardwareTest::companion_requests() const { return json_lines(machine() / "hw" / "requests.log"); }

std::vector<std::string> HardwareTest::request_texts() const {
  std::vector<std::string> out;
  for (const auto& r : companion_requests()) out.push_back(r["request"]);
  return out;
}

Json HardwareTest::companion_state() const { return read_json(machine() / "hw" / "state.json"); }

std::filesystem::path HardwareTest::gpu_fan_record() {
  // Turns the machine's path into one the test can open on the host; value() throws if there is
  // none.
  return platform::machine_host_path(shell::machine_data_file_path(GPU_FAN_RECORD_FILE)).value();
}

std::filesystem::path HardwareTest::per_user_gpu_fan_record() { return shell::data_file_path(GPU_FAN_RECORD_FILE); }

void HardwareTest::write_nvml(const Json& state) { write_text(machine() / "nvml.json", state.dump(2)); }

Json HardwareTest::read_nvml() const { return read_json(machine() / "nvml.json"); }

std::vector<Json> HardwareTest::nvml_calls() const { return json_lines(machine() / "nvml.log"); }

void HardwareTest::short_cycle(std::chrono::milliseconds cycle) {
  // Starts from the timing in force, not the default, so a clock or limit the test has already set
  // is kept.
  HwTiming t = hw_timing();
  t.cycle = cycle;
  t.curve_stop_margin = std::chrono::minutes(1);
  set_hw_timing(t);
}

void HardwareTest::use_sysfs(const fs::path& root) { set_machine_setting("sysfsRoot", root.string()); }

Json HardwareTest::sample_hardware() {
  // The entries differ on purpose of reading: "control", "parent" and "software" are null in some
  // places and absent in others, so a reader has to accept both.
  return Json::parse(R"([
    {"id": "/lpc/chip0", "name": "Chip", "type": "SuperIO", "parent": null, "sensors": [
      {"id": "/lpc/chip0/temperature/0", "name": "CPU", "type": "Temperature", "value": 55.0, "control": null},
      {"id": "/lpc/chip0/fan/1", "name": "Fan #1", "type": "Fan", "value": 900.0},
      {"id": "/lpc/chip0/control/1", "name": "Fan #1", "type": "Control", "value": 40.0,
       "control": {"mode": "Default", "min": 20.0, "max": 100.0, "software": null}}], "sub": []},
    {"id": "/amdcpu/0", "name": "CPU", "type": "Cpu", "sensors": [
      {"id": "/amdcpu/0/clock/1", "name": "Core #1", "type": "Clock", "value": 3600.0},
      {"id": "/amdcpu/0/temperature/0", "name": "Tctl", "type": "Temperature", "value": 61.5}], "sub": []},
    {"id": "/gpu-nvidia/0", "name": "GPU", "type": "GpuNvidia", "sensors": [
      {"id": "/gpu-nvidia/0/control/0", "name": "GPU Fan", "type": "Control", "value": 30.0,
       "control": {"mode": "Default", "min": 0.0, "max": 100.0}}], "sub": []}
  ])");
}

::testing::AssertionResult HardwareTest::no_job_named(const std::string& name) {
  // Asks for a fresh job list at each try. A job that hasn't started yet also counts as gone, so
  // call this only after the start has returned.
  return quorvant::testing::eventually(
      [&] {
        auto jobs = shell::running_background_jobs();
        return std::find(jobs.begin(), jobs.end(), name) == jobs.end();
      },
      "the end of job " + name);
}

}  // namespace quorvant::hardware::fixture
