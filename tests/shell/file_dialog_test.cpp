/*
 * Checks the path picker from the PowerShell text it builds to the JSON it answers.
 * file_dialog_script is compared as plain text, while the pick_path command runs against the
 * simulated machine, which takes answers from a queue and records the dialogs shown. A cancelled
 * dialog, or one that could not be started, gives null, and an argument of the wrong type gives an
 * error before anything is shown.
 */
#include "shell/file_dialog.h"

#include <gtest/gtest.h>

#include "platform/machine.h"
#include "machine/file_dialogs.h"
#include "shell/command.h"
#include "shell_commands.h"
#include "support/test_machine.h"

namespace quorvant::shell {
namespace {

using winsim::ShownDialog;

class PickPathTest : public testing::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    // Commands are looked up by name, so they must be registered before the first `pick`.
    testing::register_shell_commands_once();
  }
  static CommandResult pick(const Json& args) { return invoke_command("pick_path", args); }
};

TEST(FileDialogScript, OneScriptPerKind) {
  const std::string head = "Add-Type -AssemblyName System.Windows.Forms; $d = New-Object Windows.Forms.";
  // A folder dialog takes no filter, so the given one is left out of the script.
  EXPECT_EQ(file_dialog_script("folder", "Все|*.*"),
            head + "FolderBrowserDialog; if ($d.ShowDialog() -eq 'OK') { $d.SelectedPath }");
  EXPECT_EQ(file_dialog_script("save", "JSON|*.json"),
            head + "SaveFileDialog; $d.Filter = 'JSON|*.json'; if ($d.ShowDialog() -eq 'OK') { $d.FileName }");
  // Kinds match exactly: "Save" and "FOLDER" fall through to the open dialog, as the empty kind
  // does. The quote in "it's" is doubled, because that is how a single-quoted PowerShell string
  // holds a quote.
  for (const char* kind : {"open", "", "Save", "FOLDER"})
    EXPECT_EQ(file_dialog_script(kind, "it's|*.exe"),
              head + "OpenFileDialog; $d.Filter = 'it''s|*.exe'; if ($d.ShowDialog() -eq 'OK') { $d.FileName }")
        << kind;
}

TEST_F(PickPathTest, EachKindShowsItsDialogAndAnswersTheChosenPath) {
  struct Case {
    Json args;
    ShownDialog shown;
  };
  // PowerShell also takes the typographic quote U+2019, spelled here as bytes, for a string
  // delimiter, so the filter must come back unchanged with both sorts of quote in it.
  const std::string quotes = "Профиль 'мой' \xE2\x80\x99x\xE2\x80\x99 \"q\"|*.json";
  // A folder dialog reports no filter at all (nullopt), while an open dialog with a missing or
  // null filter reports an empty one.
  const Case cases[] = {
      {{{"kind", "folder"}, {"filter", "ignored|*.*"}}, {"FolderBrowserDialog", std::nullopt}},
      {{{"kind", "save"}, {"filter", quotes}}, {"SaveFileDialog", quotes}},
      {{{"kind", "open"}, {"filter", "Установщик|*.exe"}}, {"OpenFileDialog", "Установщик|*.exe"}},
      {{{"kind", "open"}}, {"OpenFileDialog", ""}},
      {{{"kind", "other"}, {"filter", nullptr}}, {"OpenFileDialog", ""}},
  };
  for (const Case& c : cases) {
    // Each pick uses up one queued answer, so one is queued per case.
    winsim::queue_dialog_answer("C:\\Users\\user\\Documents\\Папка с пробелом\\файл.json");
    EXPECT_EQ(pick(c.args), Json("C:\\Users\\user\\Documents\\Папка с пробелом\\файл.json")) << c.args;
  }
  auto shown = winsim::shown_dialogs();
  // Stops here on a wrong count, since the loop below indexes `cases` by the dialogs shown.
  ASSERT_EQ(shown.size(), std::size(cases));
  for (size_t i = 0; i < shown.size(); ++i) {
    EXPECT_EQ(shown[i].type, cases[i].shown.type) << i;
    EXPECT_EQ(shown[i].filter, cases[i].shown.filter) << i;
  }
}

TEST_F(PickPathTest, CancelledOrUnansweredDialogsAndAMissingPowerShellGiveNull) {
  winsim::queue_dialog_answer(std::nullopt);
  EXPECT_EQ(pick({{"kind", "folder"}}), Json(nullptr));
  EXPECT_EQ(pick({{"kind", "save"}, {"filter", "a|*.a"}}), Json(nullptr));  // nothing queued: cancelled
  EXPECT_EQ(winsim::shown_dialogs().size(), 2u);

  winsim::queue_dialog_answer("C:\\x");
  {
    // The changed variable lasts until the block ends, so the last pick of this test finds the
    // simulator again.
    testing::ScopedEnv winsim("QUORVANT_WINSIM", "/nonexistent/winsim");
    EXPECT_EQ(pick({{"kind", "open"}}), Json(nullptr));
  }
  EXPECT_EQ(winsim::shown_dialogs().size(), 2u);  // no dialog was shown
  // A filter PowerShell cannot be given (a NUL) starts nothing either.
  EXPECT_EQ(pick({{"kind", "open"}, {"filter", std::string("a\0b", 3)}}), Json(nullptr));
  EXPECT_EQ(pick({{"kind", "open"}}), Json("C:\\x"));  // the answer is still queued
}

TEST_F(PickPathTest, ArgumentsAreReadBeforeAnythingIsShown) {
  // Error texts are compared whole: they name the argument, the command and the type received.
  EXPECT_EQ(pick({{"kind", 1}}).error(),
            "invalid args `kind` for command `pick_path`: invalid type: integer `1`, expected a string");
  EXPECT_EQ(pick({{"kind", "open"}, {"filter", 2}}).error(),
            "invalid args `filter` for command `pick_path`: invalid type: integer `2`, expected a string");
  EXPECT_TRUE(winsim::shown_dialogs().empty());
}

}  // namespace
}  // namespace quorvant::shell
