/*
 * On the simulated machine, require_installed passes and install_info reports a copy that is not
 * portable, cannot be installed and names no installation.
 */
#include <gtest/gtest.h>

#include "core/json.h"
#include "shell/edition.h"
#include "support/test_machine.h"

namespace quorvant::shell {
namespace {

class InstalledEditionTest : public testing::MachineTest {};

TEST_F(InstalledEditionTest, GuardPassesAndInfoSaysInstalled) {
  EXPECT_TRUE(require_installed());
  EXPECT_EQ(core::to_compact(install_info()), R"({"portable":false,"canInstall":false,"installed":null})");
}

}  // namespace
}  // namespace quorvant::shell
