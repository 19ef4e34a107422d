/*
 * Tests the keep-in-tray setting, which lives in two places: the process-wide flag KEEP_IN_TRAY
 * and the file tray.json. read_keep_in_tray() looks at the file, `tray_get` answers from the flag,
 * and `tray_set` changes both. The tests pull the two apart, with bad arguments that reach neither
 * and a failed write that leaves just the flag changed.
 */
#include "shell/tray_settings.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "core/json.h"
#include "platform/fs.h"
#include "shell/command.h"
#include "shell_commands.h"
#include "support/test_machine.h"

namespace quorvant::shell {
namespace {

class TraySettings : public testing::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    testing::register_shell_commands_once();
    // The flag outlives a test, unlike the fixture, so a `true` set by one test would otherwise be
    // seen by the next.
    KEEP_IN_TRAY = false;
  }
  std::filesystem::path file() const { return tray_settings_path(); }
};

TEST_F(TraySettings, ReadingTakesOnlyABooleanTrue) {
  EXPECT_EQ(file(), local_app_data() / "Quorvant" / "tray.json");
  EXPECT_FALSE(read_keep_in_tray());  // no file
  struct Case {
    const char* text;
    bool expected;
  };
  // Anything but a boolean true under the right key counts as false: the string "true", the number
  // 1, a true inside an array, and text cut off before its closing brace. A byte order mark and
  // other keys do no harm.
  for (const Case& c : {Case{R"({"keepInTray":true})", true}, Case{R"({"other":1,"keepInTray":true})", true},
                        Case{"\xEF\xBB\xBF{\"keepInTray\": true}", true}, Case{R"({"keepInTray":false})", false},
                        Case{R"({"keepInTray":"true"})", false}, Case{R"({"keepInTray":1})", false},
                        Case{R"([true])", false}, Case{R"({"keepInTray":true)", false}, Case{"", false},
                        Case{R"({})", false}}) {
    write_text(file(), c.text);
    EXPECT_EQ(read_keep_in_tray(), c.expected) << c.text;
  }
}

TEST_F(TraySettings, TraySetWritesTheFileAloneAndTrayGetReadsTheFlag) {
  write_text(file(), R"({"other":1,"keepInTray":false})");
  EXPECT_EQ(invoke_command("tray_get", Json::object()).value(), false);
  EXPECT_TRUE(invoke_command("tray_set", Json{{"on", true}}).value().is_null());
  // The file is written anew and not merged: `other`, present before, is gone.
  EXPECT_EQ(platform::read_file(file().string()).value(), R"({"keepInTray":true})");
  EXPECT_EQ(invoke_command("tray_get", Json::object()).value(), true);
  EXPECT_TRUE(read_keep_in_tray());
}

TEST_F(TraySettings, BadArgumentsChangeNothing) {
  EXPECT_EQ(invoke_command("tray_set", Json{{"on", "true"}}).error(),
            "invalid args `on` for command `tray_set`: invalid type: string \"true\", expected a boolean");
  EXPECT_EQ(invoke_command("tray_set", Json::object()).error(),
            "invalid args `on` for command `tray_set`: command tray_set missing required key on");
  // Arguments are checked before the command does its work, so neither the flag nor the file is
  // touched.
  EXPECT_FALSE(KEEP_IN_TRAY);
  EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(TraySettings, AFailedWriteReportsTheSystemTextButKeepsTheFlag) {
  std::filesystem::create_directories(file() / "blocker");  // a folder where the file should be
  auto reply = invoke_command("tray_set", Json{{"on", true}});
  ASSERT_FALSE(reply);
  EXPECT_FALSE(reply.error().empty());
  // The flag is set even though the write failed, so the choice holds for the running process
  // while the caller still gets the error.
  EXPECT_TRUE(KEEP_IN_TRAY);
  EXPECT_EQ(invoke_command("tray_get", Json::object()).value(), true);
}

}  // namespace
}  // namespace quorvant::shell
