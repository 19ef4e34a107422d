#include <cctype>

#include <gtest/gtest.h>

#include "platform/machine.h"
#include "platform/process.h"
#include "platform/stand_in_tools.h"
#include "support/test_machine.h"

namespace winsim {
namespace {

using quorvant::platform::run_captured;
using quorvant::platform::spawn;

class WinsimTest : public quorvant::testing::MachineTest {};

// Every name the process seam routes to the stand-in reaches a tool of its own there, whatever
// folder and letter case the program is given with.
TEST_F(WinsimTest, EveryRoutedToolIsProvided) {
  for (const auto& entry : quorvant::platform::STAND_IN_TOOLS) {
    std::string exe = std::string(entry.stem) + ".exe";
    SCOPED_TRACE(exe);
    // The cast to unsigned char is needed because toupper is undefined for negative char values.
    std::string upper = exe;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const std::string& program : {exe, std::string(entry.stem), "C:\\Windows\\System32\\" + upper})
      EXPECT_TRUE(quorvant::platform::is_windows_tool(program)) << program;
    // Run without arguments, so the exit code is left unchecked; what counts is that a tool
    // answered and was logged under its own name.
    auto out = run_captured({exe, exe, {}});
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->err.find("is not provided"), std::string::npos) << out->err;
    EXPECT_NE(quorvant::platform::read_call_log().find("\"tool\":\"" + exe + "\""), std::string::npos);
  }
  for (std::string_view other : {"where.exe", "quorvant-hw.exe"}) {
    SCOPED_TRACE(other);
    EXPECT_FALSE(quorvant::platform::is_windows_tool(other));
  }
}

TEST_F(WinsimTest, FltmcAnswersByElevation) {
  EXPECT_EQ(run_captured({"fltmc.exe", "fltmc", {}})->exit_code, 0);
  set_machine_setting("elevated", false);
  EXPECT_NE(run_captured({"fltmc.exe", "fltmc", {}})->exit_code, 0);
  quorvant::platform::ChildCommand elevated{"fltmc.exe", "fltmc", {}};
  // The child's environment outweighs the machine setting, which is still false here.
  elevated.options.env.emplace_back("QUORVANT_ELEVATED", "1");
  EXPECT_EQ(run_captured(elevated)->exit_code, 0);
}

TEST_F(WinsimTest, TaskkillEndsTheWholeTree) {
  // Both sleeps last 30 seconds, so a shell that ends within the 5 second wait below was ended by
  // taskkill.
  auto proc = spawn({"/bin/sh", "sh -c \"sleep 30 & sleep 30; wait\"", {}});
  ASSERT_TRUE(proc);
  std::string line = "taskkill /T /F /PID " + std::to_string(proc->pid());
  auto out = run_captured({"taskkill.exe", line, {}});
  ASSERT_TRUE(out);
  EXPECT_EQ(out->exit_code, 0) << out->err;
  EXPECT_TRUE(proc->wait_for(std::chrono::seconds(5)));
  EXPECT_NE(run_captured({"taskkill.exe", "taskkill /T /F /PID x", {}})->exit_code, 0);
}

TEST_F(WinsimTest, PowerShellRefusesWhatItDoesNotKnow) {
  auto out = run_captured({"powershell.exe", "powershell.exe -NoProfile -ExecutionPolicy Bypass -Command \"Get-Date\"", {}});
  ASSERT_TRUE(out);
  EXPECT_EQ(out->exit_code, 1);
  EXPECT_EQ(out->err, "winsim: unsupported PowerShell script\n");
  // A refused script must still appear in the log.
  auto log = quorvant::platform::read_call_log();
  EXPECT_NE(log.find("Get-Date"), std::string::npos) << log;
}

}  // namespace
}  // namespace winsim
