/*
 * Checks that environment values and the elevation flag come from the real process first and from
 * the test machine's settings otherwise; ScopedEnv hides or sets a process variable to force one
 * source.
 */
#include "platform/env.h"

#include <gtest/gtest.h>

#include "platform/machine.h"
#include "support/test_machine.h"

namespace quorvant::platform {
namespace {

class EnvTest : public testing::MachineTest {};

TEST_F(EnvTest, ProcessValueWinsOverMachineDefault) {
  EXPECT_EQ(get_env("LOCALAPPDATA"), local_app_data().string());
  testing::ScopedEnv unset("LOCALAPPDATA", nullptr);
  EXPECT_EQ(get_env("LOCALAPPDATA"), "C:\\Users\\user\\AppData\\Local");
  EXPECT_EQ(get_env("programw6432"), "C:\\Program Files");  // Windows names ignore case
  EXPECT_FALSE(get_env("QUORVANT_NO_SUCH_VARIABLE"));
}

TEST_F(EnvTest, MachineWithoutAVariableHasNone) {
  // An environment given here replaces the default one whole, so ProgramW6432 is gone although
  // only TEMP was named.
  set_machine_setting("environment", {{"TEMP", "C:\\Temp"}});
  testing::ScopedEnv tmp("TMP", nullptr), temp("TEMP", nullptr);
  EXPECT_FALSE(get_env("ProgramW6432"));
  EXPECT_EQ(temp_dir(), "C:\\Temp");
}

TEST_F(EnvTest, ElevationMarkerIsInheritedElseMachineDefault) {
  EXPECT_TRUE(process_elevated());
  set_machine_setting("elevated", false);
  EXPECT_FALSE(process_elevated());
  // The machine setting is still false, so true can come only from the marker.
  testing::ScopedEnv marker("QUORVANT_ELEVATED", "1");
  EXPECT_TRUE(process_elevated());
}

TEST_F(EnvTest, ExecutablePathIsAbsolute) {
  auto exe = current_exe_path();
  ASSERT_TRUE(exe);
  EXPECT_EQ(exe->front(), '/');
}

}  // namespace
}  // namespace quorvant::platform
