// powershell.exe's one-line cmdlets of tweak scripts, run as a child as the scripts run them.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "support/test_machine.h"
#include "system_stores.h"

namespace winsim {
namespace {

using quorvant::platform::CapturedOutput;

// Runs each script in a powershell.exe child and then reads the package, feature and capability
// stores in this process, so a test sees both the tool's answer and its lasting effect on the
// machine.
class PsCmdletsTest : public quorvant::testing::MachineTest {
 protected:
  // powershell -NoProfile -ExecutionPolicy Bypass -Command "<script>", as a batch line writes it.
  static CapturedOutput powershell(const std::string& script) {
    // The script goes between the double quotes unescaped, so a test script must not contain a
    // double quote; names are quoted with single ones.
    std::string line = "powershell -NoProfile -ExecutionPolicy Bypass -Command \"" + script + "\"";
    auto out = quorvant::platform::run_captured({"powershell.exe", line, {}});
    EXPECT_TRUE(out);
    // EXPECT_TRUE records a failed start but does not leave the helper. Exit code -1 then matches
    // neither the 0 nor the 1 that the callers expect.
    return out.value_or(CapturedOutput{-1, "", ""});
  }

  // The name must match exactly, case included. An unknown name gives an empty string, which
  // equals none of the states the tests expect.
  static std::string state_of(const std::vector<std::pair<std::string, std::string>>& states, const std::string& name) {
    for (const auto& [n, s] : states)
      if (n == name) return s;
    return "";
  }

  // The packages that are gone since `before`.
  static std::vector<std::string> removed_since(const std::vector<std::string>& before) {
    // Names come out in the order of `before`, and packages added since then are not reported.
    auto now = app_package_names();
    std::vector<std::string> gone;
    for (const auto& name : before)
      if (std::find(now.begin(), now.end(), name) == now.end()) gone.push_back(name);
    return gone;
  }
};

TEST_F(PsCmdletsTest, RemovesTheCurrentUsersPackagesByNameOrWildcard) {
  struct Case {
    std::string script;
    std::vector<std::string> removed;
  };
  // The cases share one machine and run in order: BingNews is already gone when *bing* runs, so
  // the wildcard removes only BingWeather. Reordering them would change what is expected.
  const Case cases[] = {
      {"Get-AppxPackage Microsoft.BingNews | Remove-AppxPackage", {"Microsoft.BingNews"}},
      {"Get-AppxPackage *bing* | Remove-AppxPackage", {"Microsoft.BingWeather"}},
      {"get-appxpackage -Name 'microsoft.getstarted' | remove-appxpackage", {"Microsoft.Getstarted"}},
      {"Get-AppxPackage -AllUsers Microsoft.Windows?aps|Remove-AppxPackage -AllUsers", {"Microsoft.WindowsMaps"}},
      {"Get-AppxPackage MSTeams | Remove-AppxPackage", {"MSTeams"}},
      // Nothing matches: nothing is piped on, which is no error.
      {"Get-AppxPackage MicrosoftTeams | Remove-AppxPackage", {}},
  };
  for (const auto& c : cases) {
    // Taken anew for each case, so the difference holds only what this one script removed.
    auto before = app_package_names();
    auto out = powershell(c.script);
    EXPECT_EQ(out.exit_code, 0) << c.script << "\n" << out.err;
    EXPECT_EQ(removed_since(before), c.removed) << c.script;
  }
}

TEST_F(PsCmdletsTest, AllUsersNeedsAdministratorRights) {
  // Both commands run without elevation: the -AllUsers form fails and removes nothing, then the
  // current user's form removes the very same package.
  set_machine_setting("elevated", false);
  auto before = app_package_names();
  auto out = powershell("Get-AppxPackage -AllUsers Clipchamp.Clipchamp | Remove-AppxPackage -AllUsers");
  EXPECT_EQ(out.exit_code, 1);
  EXPECT_EQ(out.err, "Get-AppxPackage : Access is denied.\r\n");
  EXPECT_EQ(app_package_names(), before);
  EXPECT_EQ(powershell("Get-AppxPackage Clipchamp.Clipchamp | Remove-AppxPackage").exit_code, 0);
  EXPECT_EQ(removed_since(before), std::vector<std::string>{"Clipchamp.Clipchamp"});
}

TEST_F(PsCmdletsTest, SwitchesFeaturesAndCapabilitiesWithAdministratorRights) {
  // The feature is given in lower case but looked up below as SMB1Protocol, so the tool matches
  // names in any case and keeps the stored spelling.
  auto enabled = powershell("Enable-WindowsOptionalFeature -Online -FeatureName smb1protocol -NoRestart");
  EXPECT_EQ(enabled.exit_code, 0) << enabled.err;
  EXPECT_NE(enabled.out.find("RestartNeeded : False"), std::string::npos);
  EXPECT_EQ(state_of(optional_feature_states(), "SMB1Protocol"), "Enabled");
  EXPECT_EQ(powershell("Disable-WindowsOptionalFeature -NoRestart -FeatureName SMB1Protocol -Online").exit_code, 0);
  EXPECT_EQ(state_of(optional_feature_states(), "SMB1Protocol"), "Disabled");

  // Removal comes before the addition, so that Installed at the end is a real change of state.
  const std::string cap = "MathRecognizer~~~~0.0.1.0";
  EXPECT_EQ(powershell("Remove-WindowsCapability -Online -Name " + cap).exit_code, 0);
  EXPECT_EQ(state_of(capability_states(), cap), "NotPresent");
  EXPECT_EQ(powershell("Add-WindowsCapability -Online -Name '" + cap + "'").exit_code, 0);
  EXPECT_EQ(state_of(capability_states(), cap), "Installed");

  auto unknown = powershell("Enable-WindowsOptionalFeature -Online -FeatureName NoSuchFeature -NoRestart");
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_EQ(unknown.err, "Enable-WindowsOptionalFeature : Feature name NoSuchFeature is unknown.\r\n");
  EXPECT_EQ(powershell("Add-WindowsCapability -Online -Name No.Such~~~~0.0.1.0").exit_code, 1);

  // Elevation is dropped only here because the steps above need it. They leave the capability
  // installed and the feature disabled, and the refused calls must not alter either.
  set_machine_setting("elevated", false);
  auto denied = powershell("Remove-WindowsCapability -Online -Name " + cap);
  EXPECT_EQ(denied.exit_code, 1);
  EXPECT_EQ(denied.err, "Remove-WindowsCapability : The requested operation requires elevation.\r\n");
  EXPECT_EQ(state_of(capability_states(), cap), "Installed");
  EXPECT_EQ(powershell("Enable-WindowsOptionalFeature -Online -FeatureName SMB1Protocol").exit_code, 1);
  EXPECT_EQ(state_of(optional_feature_states(), "SMB1Protocol"), "Disabled");
}

TEST_F(PsCmdletsTest, AnyOtherShapeIsRefusedAndChangesNothing) {
  // The entries depart from the accepted forms by a missing or extra pipeline stage, a second
  // statement, a variable, an absent or repeated name, no -Online, a colon before the argument, a
  // positional feature name, text after the closing quote, or a parameter without its value.
  const char* scripts[] = {
      "Get-AppxPackage Microsoft.BingNews",
      "Get-AppxPackage Microsoft.BingNews | Remove-AppxPackage | Out-Null",
      "Get-AppxPackage Microsoft.BingNews | Remove-AppxPackage; Get-Date",
      "Get-AppxPackage $name | Remove-AppxPackage",
      "Get-AppxPackage | Remove-AppxPackage",
      "Get-AppxPackage -Name A -Name B | Remove-AppxPackage",
      "Enable-WindowsOptionalFeature -FeatureName SMB1Protocol",
      "Enable-WindowsOptionalFeature -Online -FeatureName:SMB1Protocol",
      "Enable-WindowsOptionalFeature -Online SMB1Protocol",
      "Remove-WindowsCapability -Online -Name 'MathRecognizer~~~~0.0.1.0'x",
      "Add-WindowsCapability -Online -Name",
  };
  // Read once before the loop and compared once after it, so a change made by any of the scripts
  // fails the test.
  auto packages = app_package_names();
  auto features = optional_feature_states();
  auto caps = capability_states();
  for (const char* script : scripts) {
    auto out = powershell(script);
    EXPECT_EQ(out.exit_code, 1) << script;
    EXPECT_EQ(out.err, "winsim: unsupported PowerShell script\n") << script;
  }
  EXPECT_EQ(app_package_names(), packages);
  EXPECT_EQ(optional_feature_states(), features);
  EXPECT_EQ(capability_states(), caps);
}

}  // namespace
}  // namespace winsim
