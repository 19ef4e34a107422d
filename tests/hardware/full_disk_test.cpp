// Data folders that take no more bytes: no fan, board or GPU, is driven at a manual duty whose
// record could not be written, and the refusal says so in Russian with the system's detail.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <iostream>

#include "core/command_line.h"
#include "core/json.h"
#include "hardware/commands.h"
#include "hardware/gpu_fan_curve.h"
#include "hardware/oc_apply.h"
#include "hardware/gpu_fan_record.h"
#include "hardware/hwmon.h"
#include "hw_fixture.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "shell/command.h"
#include "shell/data_dir.h"

namespace quorvant::hardware {
namespace {

Json board_fan_at(double pct) {
  return Json::parse(R"({"profiles":[{"name":"P","fans":{"/lpc/chip0/control/1":{"mode":"fixed","pct":)" +
                     std::to_string(pct) + R"(}}}],"active":"P","enabled":true})");
}

Json gpu_settings(const Json& fan) { return {{"coreOffset", 0}, {"memOffset", 0}, {"powerPct", 100}, {"fan", fan}}; }

const Json FIXED_35_PCT = {{"mode", "fixed"}, {"pct", 35}};
const Json CURVE_62 = {{"mode", "curve"}, {"points", {{40, 62}, {90, 62}}}};

// What the three manual duties answer: "fans_save", then "oc_apply" with a fixed duty and a curve.
Json try_manual_duties() {
  Json out = Json::object();
  auto error_of = [](const std::expected<Json, std::string>& r) { return r ? Json(nullptr) : Json(r.error()); };
  out["fans_save"] = error_of(shell::invoke_command("fans_save", {{"config", board_fan_at(40)}}));
  out["fixed"] = error_of(shell::invoke_command("oc_apply", {{"gpu", 0}, {"settings", gpu_settings(FIXED_35_PCT)}}));
  out["curve"] = error_of(shell::invoke_command("oc_apply", {{"gpu", 0}, {"settings", gpu_settings(CURVE_62)}}));
  return out;
}

// The child of the test below, run with its data directory full: prints what the duties answered.
TEST(FullDiskChild, DISABLED_TriesTheManualDuties) {
  shell::resolve_start_up_paths();
  register_hardware_commands();
  set_companion_locator([] { return std::expected<std::string, std::string>(QUORVANT_COMPANION); });
  std::cout << "RESULT " << try_manual_duties().dump() << std::endl;
  // Whatever a faulty build started ends here, so that the child ends.
  stop_gpu_fan_curve_and_wait();
  hand_back_fixed_fans();
  stop_hw_helper();
}

class FullDiskTest : public fixture::HardwareTest {
 protected:
  void SetUp() override {
    HardwareTest::SetUp();
    write_scenario({{"hardware", sample_hardware()}});
    write_nvml({{"devices", {{{"name", "RTX"}, {"temp", 60}, {"fans", {45, 45}}, {"fanRange", {30, 100}}}}}});
  }
  void expect_nothing_driven(const Json& answers, const std::string& detail) {
    EXPECT_EQ(answers["fans_save"], "Не сохранились настройки вентиляторов: " + detail);
    for (const char* mode : {"fixed", "curve"})
      EXPECT_EQ(answers[mode], "Не записалась отметка о ручном режиме вентиляторов видеокарты: " + detail) << mode;
    for (const auto& call : nvml_calls()) EXPECT_FALSE(call["call"].get<std::string>().starts_with("nvmlDeviceSet")) << call;
    for (const auto& request : request_texts()) EXPECT_FALSE(request.starts_with("set ")) << request;
    EXPECT_FALSE(std::filesystem::exists(gpu_fan_record()));
  }
};

TEST_F(FullDiskTest, AFullDataDirectoryRefusesEveryManualDuty) {
  // The user's data folder, and the machine-wide one where the GPU record goes, both full.
  std::string data = shell::app_data_dir();
  std::string machine_data = gpu_fan_record().parent_path().string();
  std::filesystem::create_directories(machine_data);
  auto self = platform::current_exe_path();
  ASSERT_TRUE(self);
  platform::ChildCommand command{FULL_DATA_DIR,
                                 core::build_command_line({FULL_DATA_DIR, data, FULL_DATA_DIR, machine_data, *self,
                                                           "--gtest_also_run_disabled_tests",
                                                           "--gtest_filter=FullDiskChild.DISABLED_TriesTheManualDuties"})
                                     .value(),
                                 {}};
  command.options.out = platform::Stdio::pipe;
  auto spawned = platform::spawn(command);
  ASSERT_TRUE(spawned) << spawned.error();
  fixture::OwnedChild child(std::move(*spawned));
  std::string output;
  platform::LineReader reader(child.process.stdout_pipe());
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto line = reader.next(std::chrono::seconds(1)))
      output += *line + "\n";
    else if (!reader.timed_out())
      break;
  }
  auto ended = child.process.wait_for(std::chrono::seconds(5));
  ASSERT_TRUE(ended) << "the child did not end: " << output;
  int code = *ended;
  if (code == 77) GTEST_SKIP() << "user and mount namespaces are not permitted here";
  ASSERT_EQ(code, 0) << output;
  auto at = output.find("RESULT ");
  ASSERT_NE(at, std::string::npos) << output;
  expect_nothing_driven(Json::parse(output.substr(at + 7, output.find('\n', at) - at - 7)),
                        platform::system_error_text(ENOSPC));
}

// A folder where the GPU record goes is an unreadable record instead: every card is handed back and
// the folder set aside, so that the record of a new duty can be written (gpu_fan_record_test.cpp).
TEST_F(FullDiskTest, AFolderWhereTheFanSettingsGoRefusesTheBoardDuty) {
  std::filesystem::create_directories(shell::data_file_path("fans.json") + "/in-the-way");
  Json answers = try_manual_duties();
  ASSERT_TRUE(answers["fans_save"].is_string());
  std::string text = answers["fans_save"];
  EXPECT_TRUE(text.starts_with("Не сохранились настройки вентиляторов: ")) << text;
  EXPECT_NE(text.find("(os error "), std::string::npos) << text;
  for (const auto& request : request_texts()) EXPECT_FALSE(request.starts_with("set ")) << request;
}

}  // namespace
}  // namespace quorvant::hardware
