#include "shell/data_dir.h"

#include <gtest/gtest.h>

#include "platform/fs.h"
#include "platform/machine.h"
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
    resolve_start_up_paths();
    EXPECT_EQ(app_data_dir(), (temp_.path() / "t" / "Quorvant").string()) << (value ? value : "(unset)");
  }
}

TEST_F(DataDirTest, MachineDefaultLocalAppDataIsADrivePath) {
  testing::ScopedEnv local("LOCALAPPDATA", nullptr);
  resolve_start_up_paths();
  EXPECT_EQ(app_data_dir(), "C:\\Users\\user\\AppData\\Local\\Quorvant");
  testing::register_shell_commands_once();
  EXPECT_EQ(invoke_command("data_dir", Json::object()), Json("C:\\Users\\user\\AppData\\Local\\Quorvant"));
  EXPECT_TRUE(fs::is_directory(machine() / "drives/C/Users/user/AppData/Local/Quorvant/RegistryBackups"));
}

TEST_F(DataDirTest, OldBackupsFolderMovesOnce) {
  fs::path dir = local_app_data() / "Quorvant";
  fs::remove_all(dir / "RegistryBackups");  // a data directory of an older version
  write_text(dir / "backups" / "old.reg", "x");
  resolve_start_up_paths();
  EXPECT_FALSE(fs::exists(dir / "backups"));
  EXPECT_TRUE(fs::exists(dir / "RegistryBackups" / "old.reg"));

  write_text(dir / "backups" / "second.reg", "y");
  resolve_start_up_paths();
  EXPECT_TRUE(fs::exists(dir / "backups" / "second.reg"));  // both present: left alone
}

// After start-up the getters only read: neither a changed environment nor a removed folder makes
// them move, create or migrate anything, until the paths are resolved anew.
TEST_F(DataDirTest, GettersOnlyReadWhatStartUpResolved) {
  fs::path dir = local_app_data() / "Quorvant";
  fs::path other_local = temp_.path() / "other-local";
  fs::path other_machine = temp_.path() / "other-machine";
  fs::create_directories(other_local);
  fs::remove_all(dir / "RegistryBackups");
  write_text(dir / "backups" / "old.reg", "x");
  {
    testing::ScopedEnv local("LOCALAPPDATA", other_local.c_str());
    testing::ScopedEnv machine_env("QUORVANT_MACHINE", other_machine.c_str());
    EXPECT_EQ(app_data_dir(), dir.string());
    EXPECT_EQ(data_file_path("tray.json"), (dir / "tray.json").string());
    EXPECT_EQ(platform::machine_root(), machine());
    EXPECT_TRUE(fs::exists(dir / "backups" / "old.reg"));
    EXPECT_FALSE(fs::exists(dir / "RegistryBackups"));
    EXPECT_FALSE(fs::exists(other_local / "Quorvant"));
    EXPECT_FALSE(fs::exists(other_machine));

    resolve_start_up_paths();
    EXPECT_EQ(app_data_dir(), (other_local / "Quorvant").string());
    EXPECT_EQ(platform::machine_root(), other_machine);
    EXPECT_TRUE(fs::is_directory(other_local / "Quorvant" / "RegistryBackups"));
    EXPECT_TRUE(fs::exists(other_machine / "machine.json"));
  }
}

}  // namespace
}  // namespace quorvant::shell
