#include "shell/data_dir.h"

#include <gtest/gtest.h>

#include "platform/fs.h"
#include "shell/command.h"
#include "shell_commands.h"
#include "support/test_machine.h"

namespace quorvant::shell {
namespace {

namespace fs = std::filesystem;
class DataDirTest : public testing::MachineTest {};

TEST_F(DataDirTest, LivesInLocalAppDataAndHasRegistryBackups) {
  EXPECT_EQ(app_data_dir(), (local_app_data() / "Quorvant").string());
  EXPECT_TRUE(fs::is_directory(local_app_data() / "Quorvant" / "RegistryBackups"));
  EXPECT_EQ(data_file_path("tray.json"), (local_app_data() / "Quorvant" / "tray.json").string());
}

TEST_F(DataDirTest, UnsetOrEmptyOrRelativeLocalAppDataFallsBackToTemp) {
  set_machine_setting("environment", Json::object());
  testing::ScopedEnv tmp("TMP", (temp_.path() / "t").c_str());
  for (const char* value : {static_cast<const char*>(nullptr), "", "relative"}) {
    testing::ScopedEnv local("LOCALAPPDATA", value);
    EXPECT_EQ(app_data_dir(), (temp_.path() / "t" / "Quorvant").string()) << (value ? value : "(unset)");
  }
}

TEST_F(DataDirTest, MachineDefaultLocalAppDataIsADrivePath) {
  testing::ScopedEnv local("LOCALAPPDATA", nullptr);
  EXPECT_EQ(app_data_dir(), "C:\\Users\\user\\AppData\\Local\\Quorvant");
  testing::register_shell_commands_once();
  EXPECT_EQ(invoke_command("data_dir", Json::object()), Json("C:\\Users\\user\\AppData\\Local\\Quorvant"));
  EXPECT_TRUE(fs::is_directory(machine() / "drives/C/Users/user/AppData/Local/Quorvant/RegistryBackups"));
}

TEST_F(DataDirTest, OldBackupsFolderMovesOnce) {
  fs::path dir = local_app_data() / "Quorvant";
  write_text(dir / "backups" / "old.reg", "x");
  app_data_dir();
  EXPECT_FALSE(fs::exists(dir / "backups"));
  EXPECT_TRUE(fs::exists(dir / "RegistryBackups" / "old.reg"));

  write_text(dir / "backups" / "second.reg", "y");
  app_data_dir();
  EXPECT_TRUE(fs::exists(dir / "backups" / "second.reg"));  // both present: left alone
}

}  // namespace
}  // namespace quorvant::shell
