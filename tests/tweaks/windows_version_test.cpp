/*
 * Checks the Windows version name twice: built from values given by hand, then read from the test
 * machine's registry.
 */
#include "tweaks/windows_version.h"

#include <gtest/gtest.h>

#include "platform/registry.h"
#include "support/test_machine.h"

namespace quorvant::tweaks {
namespace {

TEST(WindowsVersionName, FromTheKeysValues) {
  using S = std::optional<std::string>;
  struct Case {
    S build, edition, display;
    std::string name;
  };
  // The build number decides between 10 and 11, with 22000 as the first 11. "+22621" still counts
  // as a number while "x22631" does not and falls back to 10; both are shown as written. Empty
  // values behave like absent ones, and the build moves into parentheses only when a display
  // version precedes it.
  const Case cases[] = {
      {"22631", "Professional", "23H2", "Windows 11 Pro · 23H2 (22631)"},
      {"19045", "Core", std::nullopt, "Windows 10 Home · 19045"},
      {"22631", "", "23H2", "Windows 11 · 23H2 (22631)"},
      {"22000", "Enterprise", std::nullopt, "Windows 11 Enterprise · 22000"},
      {"21999", std::nullopt, "21H2", "Windows 10 · 21H2 (21999)"},
      {std::nullopt, "CoreSingleLanguage", "22H2", "Windows 10 CoreSingleLanguage · 22H2"},
      {"+22621", "Core", std::nullopt, "Windows 11 Home · +22621"},
      {"x22631", std::nullopt, std::nullopt, "Windows 10 · x22631"},
      {"", "", "", "Windows 10"},
      {std::nullopt, std::nullopt, std::nullopt, "Windows 10"},
  };
  for (const Case& c : cases) {
    WindowsVersionValues values{true, c.build, c.edition, c.display, std::nullopt};
    EXPECT_EQ(windows_version_name(values), c.name);
  }
  EXPECT_EQ(windows_version_name({}), "Windows");
}

class WindowsVersionTest : public testing::MachineTest {};

TEST_F(WindowsVersionTest, ReadsTheDefaultMachine) {
  WindowsVersionValues values = read_windows_version_values();
  EXPECT_TRUE(values.key_opened);
  EXPECT_EQ(values.current_build, "22631");
  EXPECT_EQ(values.ubr, 2861u);
  EXPECT_EQ(windows_version(), "Windows 11 Pro · 23H2 (22631)");

  // Comes last because the reads above need the key; once reading is denied, only the bare name is
  // left.
  ASSERT_TRUE(platform::reg_set_deny_read(platform::RegRoot::local_machine,
                                          "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", true));
  EXPECT_EQ(windows_version(), "Windows");
}

}  // namespace
}  // namespace quorvant::tweaks
