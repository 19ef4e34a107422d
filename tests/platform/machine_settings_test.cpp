/*
 * Checks how machine.json is read: edits show up at the next lookup, a missing file means
 * defaults, and a faulty one means defaults plus a message on stderr. The tests change the file
 * and then watch the effect through get_env, process_elevated and drive_type, which draw on the
 * same settings. TMP and TEMP of the real process are hidden first, because process values win
 * over the machine's.
 */
#include "platform/machine_settings.h"

#include <gtest/gtest.h>

#include "platform/drives.h"
#include "platform/env.h"
#include "platform/machine.h"
#include "support/test_machine.h"

namespace quorvant::platform {
namespace {

namespace fs = std::filesystem;

class MachineSettingsTest : public testing::MachineTest {
 protected:
  void write_settings(const std::string& text) { write_text(machine() / "machine.json", text); }
};

TEST_F(MachineSettingsTest, AnEditIsSeenByTheNextReadAndEarlierSnapshotsStayAsTheyWere) {
  testing::ScopedEnv tmp("TMP", nullptr), temp("TEMP", nullptr);
  // Held across both edits and looked at again at the end, where it must still show the TEMP it
  // was taken with.
  auto before = machine_settings();
  EXPECT_EQ(get_env("TEMP"), "C:\\Users\\user\\AppData\\Local\\Temp");

  set_machine_setting("environment", {{"TEMP", "C:\\Elsewhere"}});
  EXPECT_EQ(get_env("TEMP"), "C:\\Elsewhere");
  // Rewritten in place with the same size at once: the content still counts, not the time stamp.
  set_machine_setting("environment", {{"TEMP", "C:\\Elsewhare"}});
  EXPECT_EQ(get_env("TEMP"), "C:\\Elsewhare");
  EXPECT_EQ(before->environment.at("TEMP"), "C:\\Users\\user\\AppData\\Local\\Temp");
}

TEST_F(MachineSettingsTest, MissingFileGivesTheDefaults) {
  testing::ScopedEnv tmp("TMP", nullptr), temp("TEMP", nullptr);
  set_machine_setting("environment", {{"TEMP", "C:\\Elsewhere"}});
  set_machine_setting("elevated", false);
  // Proves that the edited file was in force; otherwise finding defaults after the removal would
  // show nothing.
  ASSERT_EQ(get_env("TEMP"), "C:\\Elsewhere");
  ::testing::internal::CaptureStderr();
  fs::remove(machine() / "machine.json");
  EXPECT_EQ(get_env("TEMP"), "C:\\Users\\user\\AppData\\Local\\Temp");
  EXPECT_TRUE(process_elevated());
  EXPECT_EQ(drive_type("C:\\"), DriveType::fixed);
  // A missing file is a normal state and stays silent, unlike a faulty one.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(MachineSettingsTest, FaultyFileGivesThePlacedMessageOnceAndTheDefaults) {
  struct Case {
    const char* text;
    const char* message;
  };
  // Columns count from 1 and point at the end of the offending token: the repeated "elevated" key
  // spans columns 21 to 30, so 30 is reported. Input cut off after 19 characters is reported at
  // column 20.
  const Case cases[] = {
      {"{\n  \"elevated\": false,\n  \"oemCodePage\": \"866\"\n}",
       "machine.json: invalid type: string \"866\", expected u32 in field `oemCodePage` of struct MachineSettings "
       "at line 3, column 22\n"},
      {"{\"elevated\": false, \"drives\": {\"C\": {\"type\": \"floppy\"}}}",
       "machine.json: invalid value: string \"floppy\", expected \"fixed\", \"removable\", \"remote\" or \"absent\" in "
       "field `type` of struct MachineDrive at line 1, column 53\n"},
      {"{\"elevated\": false, \"toolFailures\": [{\"contains\": \"x\"}]}",
       "machine.json: missing field `tool` in struct ToolFailure at line 1, column 54\n"},
      {"{\"elevated\": false, \"elevated\": false}",
       "machine.json: duplicate field `elevated` in struct MachineSettings at line 1, column 30\n"},
      {"{\"elevated\": false,",
       "machine.json: syntax error while parsing object key - unexpected end of input; expected string literal at line "
       "1, column 20\n"},
  };
  testing::ScopedEnv tmp("TMP", nullptr), temp("TEMP", nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    write_settings(c.text);
    ::testing::internal::CaptureStderr();
    // One fault discards the whole file, including the well-formed elevated value in front of it.
    EXPECT_TRUE(process_elevated());  // the default, not the file's false
    EXPECT_EQ(get_env("TEMP"), "C:\\Users\\user\\AppData\\Local\\Temp");
    EXPECT_EQ(drive_type("C:\\"), DriveType::fixed);
    std::string said = ::testing::internal::GetCapturedStderr();
    // Comparing all of stderr catches a repeated message as well as a wrong one. Each row has a
    // different text, so each is due a message of its own.
    EXPECT_EQ(said, c.message);  // three reads, one message
  }
}

}  // namespace
}  // namespace quorvant::platform
