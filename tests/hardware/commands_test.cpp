/*
 * Calls `hw_set_dry` by name through `shell::invoke_command` and checks both its answer and the
 * mode `hw_dry_mode()` then reports.
 */
#include "hardware/commands.h"

#include <gtest/gtest.h>

#include "hardware/hwmon.h"
#include "hw_fixture.h"
#include "shell/command.h"

namespace quorvant::hardware {
namespace {

class HardwareCommandsTest : public fixture::HardwareTest {};

TEST_F(HardwareCommandsTest, HwSetDrySwitchesDryMode) {
  ASSERT_EQ(shell::invoke_command("hw_set_dry", {{"on", true}}), Json(nullptr));
  EXPECT_TRUE(hw_dry_mode());
  // Dry mode is on here, so the false read below must come from this call.
  ASSERT_EQ(shell::invoke_command("hw_set_dry", {{"on", false}}), Json(nullptr));
  EXPECT_FALSE(hw_dry_mode());
}

TEST_F(HardwareCommandsTest, HwSetDryRefusesABadArgument) {
  auto missing = shell::invoke_command("hw_set_dry", Json::object());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "invalid args `on` for command `hw_set_dry`: command hw_set_dry missing required key on");
  // The text "true" is not converted to a boolean.
  auto text = shell::invoke_command("hw_set_dry", {{"on", "true"}});
  ASSERT_FALSE(text);
  EXPECT_TRUE(text.error().starts_with("invalid args `on` for command `hw_set_dry`: invalid type")) << text.error();
  // Holds only if dry mode was off beforehand and neither refused call switched it on.
  EXPECT_FALSE(hw_dry_mode());
}

}  // namespace
}  // namespace quorvant::hardware
