/*
 * Tests the quoting and command line of PowerShell scripts, then runs scripts and elevated starts
 * against the simulated machine. The pure text tests need no fixture; the others use
 * PowerShellTest, whose marker program shows from outside that a start took place. An elevated
 * start isn't waited for, so those tests poll for the marker file before they look at it. Machine
 * settings changed within a test decide whether the process counts as elevated and whether the
 * prompt is refused.
 */
#include "shell/powershell.h"

#include <fstream>
#include <optional>
#include <gtest/gtest.h>

#include "core/command_line.h"
#include "core/json.h"
#include "platform/fs.h"
#include "shell/elevation.h"
#include "support/eventually.h"
#include "support/test_machine.h"

namespace quorvant::shell {
namespace {

namespace fs = std::filesystem;
class PowerShellTest : public testing::MachineTest {
 protected:
  // An executable script that records that it ran, and whether elevated, in `marker`; it stands
  // for the program's own executable, which the program lends the stand-in as a file (the one
  // host program the stand-in starts from what the program lends).
  fs::path make_marker_program(const std::string& name, const fs::path& marker) {
    fs::path exe = local_app_data() / name;
    // Written aside and renamed, so that the marker is whole once it exists.
    std::string to = "'" + marker.string() + "'";
    write_text(exe, "#!/bin/sh\necho \"elevated=$QUORVANT_ELEVATED\" > " + to + ".part && mv " + to + ".part " + to + "\n");
    fs::permissions(exe, fs::perms::owner_all);
    // The setting left by an earlier call ends before the new one begins;
    // QuotedPathsReachTheScriptUnchanged comes here once per quote character.
    own_file_.reset();
    own_file_.emplace("QUORVANT_LENT_PATHS", Json::array({local_app_data().string(), exe.string()}).dump().c_str());
    return exe;
  }

 private:
  // Held by the fixture because the started program is looked up after make_marker_program has
  // returned.
  std::optional<testing::ScopedEnv> own_file_;
};

TEST(PsQuote, DoublesEachOfTheFiveQuoteCharacters) {
  EXPECT_EQ(ps_quote(""), "''");
  EXPECT_EQ(ps_quote("it's"), "'it''s'");
  // Besides the ASCII quote, PowerShell takes U+2018 to U+201B as single quotes, so any of them
  // would end the string early if left single. Those four are three UTF-8 bytes each, so "a" + q +
  // "b" grows from 5 bytes to 8.
  for (std::string q : {"'", "\xE2\x80\x98", "\xE2\x80\x99", "\xE2\x80\x9A", "\xE2\x80\x9B"})
    EXPECT_EQ(ps_escape_single_quotes("a" + q + "b"), "a" + q + q + "b");
  // Within single quotes PowerShell gives no meaning to a double quote, a dollar sign or a
  // backslash, so they stay as they are.
  EXPECT_EQ(ps_escape_single_quotes("\"$x\\"), "\"$x\\");
}

TEST(PowerShellCommand, FixedArgumentsAndPrefix) {
  auto cmd = powershell_command("Get-X \"a\"");
  EXPECT_EQ(cmd.program, "powershell.exe");
  // Splitting the line again shows that the script, with its spaces and inner quotes, arrives as
  // one argument, and that the output encoding is set before the script's own text runs.
  EXPECT_EQ(core::split_command_line(cmd.command_line),
            (std::vector<std::string>{"powershell.exe", "-NoProfile", "-ExecutionPolicy", "Bypass", "-Command",
                                      "[Console]::OutputEncoding = New-Object Text.UTF8Encoding($false); Get-X \"a\""}));
}

TEST_F(PowerShellTest, QuotedPathsReachTheScriptUnchanged) {
  for (std::string q : {"'", "\xE2\x80\x98", "\xE2\x80\x99", "\xE2\x80\x9A", "\xE2\x80\x9B"}) {
    fs::path marker = temp_.path() / "ran";
    // A marker left by the previous quote character would end the wait at once and hide a failed
    // start.
    fs::remove(marker);
    fs::path exe = make_marker_program("it" + q + "s prog", marker);
    ASSERT_TRUE(start_elevated(exe.string())) << q;
    ASSERT_TRUE(testing::eventually([&] { return fs::exists(marker); }, "the program's marker")) << "quote " << q;
  }
}

TEST_F(PowerShellTest, FailingScriptReturnsItsEmptyOutput) {
  // A failing script isn't an error here: the caller gets a value with empty text and can't tell
  // it from a script that printed nothing.
  auto out = run_powershell_script("Get-Something-Unknown");
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, "");
}

TEST_F(PowerShellTest, MissingPowerShellIsTheSystemText) {
  testing::ScopedEnv winsim("QUORVANT_WINSIM", "/nonexistent/winsim");
  auto out = run_powershell_script("Get-X");
  ASSERT_FALSE(out);
  // Code 2 is "file not found", so the failure to start the program itself is reported, unlike a
  // failure within the script.
  EXPECT_NE(out.error().find("os error 2"), std::string::npos);
}

TEST_F(PowerShellTest, ElevationProbeBothWays) {
  EXPECT_TRUE(is_elevated());
  set_machine_setting("elevated", false);
  EXPECT_FALSE(is_elevated());
}

TEST_F(PowerShellTest, ElevatedStartIsMarkedAndRefusalIsReported) {
  // Elevation is switched off first, so that `elevated=1` in the marker comes from the elevated
  // start and not from the machine's default.
  set_machine_setting("elevated", false);
  fs::path marker = temp_.path() / "elevated";
  fs::path exe = make_marker_program("app", marker);
  ASSERT_TRUE(start_elevated(exe.string()));
  ASSERT_TRUE(testing::eventually([&] { return fs::exists(marker); }, "the program's marker"));
  std::ifstream in(marker);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "elevated=1");

  // Set after the first start, which needed the prompt to be accepted.
  set_machine_setting("elevationPrompt", "refuse");
  auto refused = relaunch_as_admin();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "запуск с правами администратора отменён");
}

}  // namespace
}  // namespace quorvant::shell
