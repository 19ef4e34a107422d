// The stand-in PowerShell's System Restore scripts, started as children the way the program does.
#include <cstring>

#include <gtest/gtest.h>

#include "core/command_line.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "machine/restore_points.h"
#include "support/test_machine.h"

namespace winsim {
namespace {

using namespace quorvant::platform;

// The doubled quotes make one script test both recognition and decoding: ''до'' has to be stored
// as 'до'.
constexpr const char* CHECKPOINT =
    "[Console]::OutputEncoding=[Text.Encoding]::UTF8; try { Checkpoint-Computer -Description 'Точка ''до'' твиков' "
    "-RestorePointType MODIFY_SETTINGS -ErrorAction Stop; 'ok' } catch { 'ERR: ' + $_.Exception.Message }";
// Ends in a space because the script follows directly. One test also uses its length to find the
// cmdlet.
constexpr const char* RUNNER_PREFIX = "[Console]::OutputEncoding=[Text.Encoding]::UTF8; $ErrorActionPreference='SilentlyContinue'; ";

// Builds the restore scripts as text, runs them in a child, and checks the printed reply against
// the restore points or the registry value behind it.
class PsRestoreTest : public quorvant::testing::MachineTest {
 protected:
  static CapturedOutput powershell(const std::string& script) {
    // The switch scripts hold a backslash right before a double quote, so the quoting has to carry
    // that pair through unchanged.
    auto line = quorvant::core::build_command_line({"powershell.exe", "-NoProfile", "-ExecutionPolicy", "Bypass", "-Command", script});
    auto out = run_captured({"powershell.exe", *line, {}});
    EXPECT_TRUE(out);
    return out.value_or(CapturedOutput{-1, "", ""});
  }
  // $env:SystemDrive stays unexpanded in the text. The child fills it in from its environment,
  // which is how a test picks the drive.
  static std::string switch_script(const std::string& cmdlet) {
    return std::string(RUNNER_PREFIX) + "try { " + cmdlet +
           " -Drive \"$env:SystemDrive\\\" -ErrorAction Stop; 'ok' } catch { 'ERR: ' + $_.Exception.Message }";
  }
};

TEST_F(PsRestoreTest, CheckpointKeepsTheQuotedDescription) {
  auto out = powershell(CHECKPOINT);
  EXPECT_EQ(out.exit_code, 0);
  EXPECT_EQ(out.out, "ok\r\n");
  ASSERT_EQ(restore_points().size(), 1u);
  EXPECT_EQ(restore_points()[0].description, "Точка 'до' твиков");
}

TEST_F(PsRestoreTest, ScriptsDifferentByOneByteAreRefused) {
  std::string checkpoint = CHECKPOINT;
  std::string state = std::string(RUNNER_PREFIX) +
                      "$v = (Get-ItemProperty 'HKLM:\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\SPP\\Clients')."
                      "'{09F7EDC5-294E-4180-AF6A-FB0E6A0E9513}'; $n = @(Get-ComputerRestorePoint).Count; "
                      "'{0}|{1}' -f [int][bool]($v -and ($v -join '').Trim()), $n";
  // The unaltered state script must work first, so that the refusals below come from the
  // alteration alone. 1|0 means that the Clients value is not blank and that no restore point
  // exists.
  EXPECT_EQ(powershell(state).out, "1|0\r\n");
  // The variants lose the last byte, gain a space, misspell the cmdlet or change one letter's
  // case. "try { " is 6 characters, so the prefix length plus 6 is where Enable starts.
  for (std::string near : {checkpoint.substr(0, checkpoint.size() - 1), state + " ", switch_script("Enable-ComputerRestor"),
                           switch_script("Enable-ComputerRestore").replace(std::strlen(RUNNER_PREFIX) + 6, 6, "enable")}) {
    auto out = powershell(near);
    EXPECT_EQ(out.exit_code, 1) << near;
    EXPECT_EQ(out.err, "winsim: unsupported PowerShell script\n") << near;
  }
  EXPECT_TRUE(restore_points().empty());
}

TEST_F(PsRestoreTest, SwitchingKeepsOtherDrivesAndRefusesAMissingDrive) {
  // This folder gives the machine a D: drive; none is made for Q:, which is refused at the end.
  std::filesystem::create_directories(machine() / "drives" / "D");
  {
    // The override ends with the block, so the Disable call further down acts on C: again. The
    // lower-case d: is stored as D:.
    quorvant::testing::ScopedEnv drive("SystemDrive", "d:");
    EXPECT_EQ(powershell(switch_script("Enable-ComputerRestore")).out, "ok\r\n");
  }
  auto key = reg_open(RegRoot::local_machine, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\SPP\\Clients");
  ASSERT_TRUE(key);
  const std::string c_volume = "\\\\?\\Volume{5a2d8f3c-4b1e-4f6a-9c7d-2e8b1a0f3d64}\\:(C:%5C)";
  const std::string d_volume = "\\\\?\\Volume{5a2d8f3c-4b1e-4f6a-9c7d-2e8b1a0f3d44}\\:(D:%5C)";
  // Enabling D: adds its volume after the C: entry and does not replace the list.
  EXPECT_EQ(*key->value("{09F7EDC5-294E-4180-AF6A-FB0E6A0E9513}"), reg_multi_sz({c_volume, d_volume}));
  EXPECT_EQ(powershell(switch_script("Disable-ComputerRestore")).out, "ok\r\n");
  EXPECT_EQ(*key->value("{09F7EDC5-294E-4180-AF6A-FB0E6A0E9513}"), reg_multi_sz({d_volume}));

  // The script's catch branch turns the failure into an ERR: line on standard output.
  quorvant::testing::ScopedEnv drive("SystemDrive", "Q:");
  EXPECT_EQ(powershell(switch_script("Enable-ComputerRestore")).out, "ERR: The specified drive 'Q:\\' is not valid.\r\n");
}

}  // namespace
}  // namespace winsim
