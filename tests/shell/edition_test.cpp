/*
 * Checks what the portable edition reports about itself and how it finds an installed copy, using
 * files placed on the test machine's drives.
 */
#include "shell/edition.h"

#include <gtest/gtest.h>

#include "core/json.h"
#include "support/test_machine.h"

namespace quorvant::shell {
namespace {

class PortableEditionTest : public testing::MachineTest {};

// Finding an installed copy fills `installed` but doesn't lift the guard.
TEST_F(PortableEditionTest, GuardRefusesEvenWithAnInstalledCopy) {
  write_text(machine() / "drives/C/Program Files/Quorvant/Quorvant.exe", "MZ");
  EXPECT_EQ(core::to_compact(install_info()),
            R"({"portable":true,"canInstall":true,"installed":"C:\\Program Files\\Quorvant\\Quorvant.exe"})");
  auto guard = require_installed();
  ASSERT_FALSE(guard);
  EXPECT_EQ(guard.error(), "Работает только в установленной версии Quorvant");
}

TEST_F(PortableEditionTest, NoInstalledCopyIsNull) {
  EXPECT_EQ(core::to_compact(install_info()), R"({"portable":true,"canInstall":true,"installed":null})");
}

// The new environment has no ProgramW6432, so ProgramFiles decides; D:\Apps is drives/D/Apps on
// disk.
TEST_F(PortableEditionTest, ProgramFilesIsUsedWhenProgramW6432IsUnset) {
  set_machine_setting("environment", {{"ProgramFiles", "D:\\Apps"}});
  write_text(machine() / "drives/D/Apps/Quorvant/Quorvant.exe", "MZ");
  EXPECT_EQ(find_installed_copy().installed, "D:\\Apps\\Quorvant\\Quorvant.exe");
}

}  // namespace
}  // namespace quorvant::shell
