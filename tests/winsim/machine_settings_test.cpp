// A stand-in tool started on a machine whose machine.json is faulty: it says why and goes on with
// the defaults.
#include <gtest/gtest.h>

#include "platform/process.h"
#include "support/test_machine.h"

namespace winsim {
namespace {

using namespace quorvant::platform;

class MachineSettingsTest : public quorvant::testing::MachineTest {};

TEST_F(MachineSettingsTest, ToolOnAFaultyFileSaysWhereAndUsesTheDefaults) {
  write_text(machine() / "machine.json",
             "{\n  \"environment\": {\"ProgramW6432\": \"D:\\\\Apps\"},\n  \"pauseNewlineAtEnd\": \"no\"\n}\n");
  quorvant::testing::ScopedEnv program_files("ProgramW6432", nullptr);
  auto out = run_captured(ChildCommand{"cmd.exe", "cmd.exe /d /c echo %ProgramW6432%", {}});
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->exit_code, 0);
  EXPECT_EQ(out->out, "C:\\Program Files\r\n");
  EXPECT_EQ(out->err,
            "machine.json: invalid type: string \"no\", expected a boolean in field `pauseNewlineAtEnd` of struct "
            "MachineSettings at line 3, column 27\n");

  // Mended, the file is the machine's again.
  write_text(machine() / "machine.json", "{\"environment\": {\"ProgramW6432\": \"D:\\\\Apps\"}}");
  out = run_captured(ChildCommand{"cmd.exe", "cmd.exe /d /c echo %ProgramW6432%", {}});
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->out, "D:\\Apps\r\n");
  EXPECT_EQ(out->err, "");
}

}  // namespace
}  // namespace winsim
