/*
 * Tests how the Windows version shown to the user is made from registry values. The first tests
 * give values straight to windows_version_name() and parse_build_number(), so they need no
 * machine. The fixture's tests then change the simulated registry and follow the result through
 * windows_version() and the `system_info` command. Missing or unreadable values shorten the name
 * instead of causing an error.
 */
#include "shell/windows_version.h"

#include <gtest/gtest.h>

#include "platform/registry.h"
#include "shell/command.h"
#include "shell_commands.h"
#include "support/test_machine.h"

namespace quorvant::shell {
namespace {

TEST(WindowsVersionName, FromTheKeysValues) {
  using S = std::optional<std::string>;
  struct Case {
    S build, edition, display;
    std::string name;
  };
  // The build number decides between 10 and 11, with the border at 22000: 21999 still gives
  // Windows 10. Professional becomes Pro, Core becomes Home, and other editions appear as written.
  // With a display version the build goes in brackets, otherwise it stands alone after the dot. An
  // empty string counts like a missing value.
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
    // The leading `true` says that the key was opened; with it, even a key without values gives
    // "Windows 10".
    WindowsVersionValues values{true, c.build, c.edition, c.display, std::nullopt};
    EXPECT_EQ(windows_version_name(values), c.name);
  }
  // With the key not opened there is nothing to judge by, so no version number is claimed.
  EXPECT_EQ(windows_version_name({}), "Windows");
}

TEST(ParseBuildNumber, AcceptsOnlyPlainDecimal) {
  struct Case {
    const char* text;
    std::uint32_t value;
  };
  // One leading plus is allowed, but no spaces, minus sign or trailing text. 4294967295 is the
  // largest 32-bit value and one more gives 0. As failure is also 0, an unreadable build falls
  // below 22000 and is named Windows 10, as `x22631` shows above.
  for (const Case& c : {Case{"22631", 22631}, Case{"+19045", 19045}, Case{"0", 0}, Case{"4294967295", 4294967295u},
                        Case{"4294967296", 0}, Case{"", 0}, Case{"+", 0}, Case{" 22631", 0}, Case{"22631 ", 0},
                        Case{"-1", 0}, Case{"22631.1", 0}, Case{"abc", 0}, Case{"++1", 0}})
    EXPECT_EQ(parse_build_number(c.text), c.value) << c.text;
}

class WindowsVersionTest : public testing::MachineTest {
 protected:
  static constexpr std::string_view KEY = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
  static platform::RegKey key() { return platform::reg_create(platform::RegRoot::local_machine, KEY).value(); }
  static Json system_info() {
    testing::register_shell_commands_once();
    return invoke_command("system_info", Json::object()).value();
  }
};

TEST_F(WindowsVersionTest, ReadsTheDefaultMachine) {
  WindowsVersionValues values = read_windows_version_values();
  EXPECT_TRUE(values.key_opened);
  EXPECT_EQ(values.current_build, "22631");
  // The update revision is read but doesn't appear in the name checked next.
  EXPECT_EQ(values.ubr, 2861u);
  EXPECT_EQ(windows_version(), "Windows 11 Pro · 23H2 (22631)");

  // The key still exists but can't be opened for reading, which gives the same name as having no
  // key.
  ASSERT_TRUE(platform::reg_set_deny_read(platform::RegRoot::local_machine,
                                          "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", true));
  EXPECT_EQ(windows_version(), "Windows");
}

TEST_F(WindowsVersionTest, SystemInfoFollowsTheRegistry) {
  EXPECT_EQ(system_info(), Json("Windows 11 Pro · 23H2 (22631)"));
  platform::RegKey k = key();
  ASSERT_TRUE(k.set_value("CurrentBuild", platform::reg_sz("19045")));
  ASSERT_TRUE(k.set_value("EditionID", platform::reg_sz("Core")));
  ASSERT_TRUE(k.set_value("DisplayVersion", platform::reg_dword(22)));  // not text: counts as empty
  // The new values show up in the very next call, so the name isn't kept from the first one.
  EXPECT_EQ(system_info(), Json("Windows 10 Home · 19045"));
  // Without a build the name falls back to Windows 10 and has no number after the display version.
  ASSERT_TRUE(k.delete_value("CurrentBuild"));
  // An expandable string is accepted as text, unlike the DWORD before it.
  ASSERT_TRUE(k.set_value("DisplayVersion", platform::reg_expand_sz("22H2")));
  ASSERT_TRUE(k.set_value("EditionID", platform::reg_sz("")));
  EXPECT_EQ(system_info(), Json("Windows 10 · 22H2"));
  // The 32-bit view's copy is not what is read.
  ASSERT_TRUE(platform::reg_delete_tree(platform::RegRoot::local_machine, KEY));
  // Deleting the whole key gives plain "Windows", whereas a key that merely lacks its values would
  // give "Windows 10".
  EXPECT_EQ(system_info(), Json("Windows"));
}

}  // namespace
}  // namespace quorvant::shell
