// The pickers' dialog scripts in the PowerShell stand-in: recognised only exactly, answered from
// the machine root's queue.
#include <gtest/gtest.h>

#include "core/command_line.h"
#include "platform/process.h"
#include "machine/file_dialogs.h"
#include "support/test_machine.h"

namespace winsim {
namespace {

using namespace quorvant::platform;

// A test queues the user's answers first, runs the script in a child, and then reads back which
// dialogs the child showed.
class PsDialogsTest : public quorvant::testing::MachineTest {
 protected:
  static CapturedOutput run_script(const std::string& script) {
    // The script is one argument here and build_command_line does the quoting, so even the near
    // miss with double quotes reaches the child as written.
    auto line = quorvant::core::build_command_line({"powershell.exe", "-NoProfile", "-ExecutionPolicy", "Bypass", "-Command",
                                                   "[Console]::OutputEncoding = New-Object Text.UTF8Encoding($false); " + script});
    auto out = run_captured({"powershell.exe", *line, {}});
    EXPECT_TRUE(out);
    return out.value_or(CapturedOutput{-1, "", ""});
  }
};

// HEAD stops in the middle of a type name; each test appends the dialog class directly to it.
const std::string HEAD = "Add-Type -AssemblyName System.Windows.Forms; $d = New-Object Windows.Forms.";
const std::string FILE_TAIL = "; if ($d.ShowDialog() -eq 'OK') { $d.FileName }";

TEST_F(PsDialogsTest, OkPrintsThePathAndCancelPrintsNothing) {
  // Answers are used up in order: the first script gets the path, the second gets nullopt, which
  // means Cancel and is still a success with exit code 0.
  queue_dialog_answer("C:\\Папка\\файл.exe");
  queue_dialog_answer(std::nullopt);
  auto ok = run_script(HEAD + "OpenFileDialog; $d.Filter = 'Setup ''x''|*.exe'" + FILE_TAIL);
  EXPECT_EQ(ok.exit_code, 0);
  EXPECT_EQ(ok.out, "C:\\Папка\\файл.exe\r\n");
  auto cancelled = run_script(HEAD + "FolderBrowserDialog; if ($d.ShowDialog() -eq 'OK') { $d.SelectedPath }");
  EXPECT_EQ(cancelled.exit_code, 0);
  EXPECT_EQ(cancelled.out, "");
  auto shown = shown_dialogs();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].type, "OpenFileDialog");
  // The record holds the decoded filter, with ''x'' turned into 'x'. A folder dialog has no filter
  // at all, hence nullopt and not an empty string.
  EXPECT_EQ(shown[0].filter, "Setup 'x'|*.exe");
  EXPECT_EQ(shown[1].type, "FolderBrowserDialog");
  EXPECT_EQ(shown[1].filter, std::nullopt);
}

TEST_F(PsDialogsTest, NearMissesAreRefused) {
  // With an answer waiting, a script accepted by mistake would show a dialog, and the check for an
  // empty list after the loop would catch it.
  queue_dialog_answer("C:\\x");
  for (const std::string& script : {
           HEAD + "OpenFileDialog; $d.Filter = 'a'b'" + FILE_TAIL,      // a quote not doubled
           HEAD + "OpenFileDialog; $d.Filter = 'a" + FILE_TAIL,         // not closed
           HEAD + "OpenFileDialog; $d.Filter = \"a\"" + FILE_TAIL,      // not a verbatim string
           HEAD + "PrintDialog; $d.Filter = ''" + FILE_TAIL,
           HEAD + "SaveFileDialog; $d.Filter = ''; $d.ShowDialog()",
           HEAD + "FolderBrowserDialog; $d.ShowDialog()",
           "Add-Type -AssemblyName System.Windows.Forms; " + HEAD + "FolderBrowserDialog",
       }) {
    auto out = run_script(script);
    EXPECT_EQ(out.exit_code, 1) << script;
    EXPECT_EQ(out.err, "winsim: unsupported PowerShell script\n") << script;
  }
  EXPECT_TRUE(shown_dialogs().empty());
}

}  // namespace
}  // namespace winsim
