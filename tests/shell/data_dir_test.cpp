/*
 * Checks where the data directory lies, what start-up does to it and when links are refused.
 * resolve_start_up_paths settles the location, creates RegistryBackups and moves an old backups
 * folder; app_data_dir and data_file_path then report that result until it is called again. Tests
 * therefore change the environment or the disk first, resolve, and only then compare. The last two
 * tests put a symbolic link in the directory's place, one after start-up and one before it, and go
 * through the platform file functions.
 */
#include "shell/data_dir.h"

#include <gtest/gtest.h>

#include "core/path_text.h"
#include "platform/fs.h"
#include "shell/data_root.h"
#include "shell/payloads.h"
#include "platform/machine.h"
#include "shell/command.h"
#include "shell_commands.h"
#include "support/test_machine.h"

namespace quorvant::shell {
namespace {

namespace fs = std::filesystem;
class DataDirTest : public testing::MachineTest {};

// Makes no resolve call of its own, so it checks the state the fixture leaves behind.
TEST_F(DataDirTest, LivesInLocalAppDataAndHasRegistryBackups) {
  EXPECT_EQ(app_data_dir(), (local_app_data() / "Quorvant").string());
  EXPECT_TRUE(fs::is_directory(local_app_data() / "Quorvant" / "RegistryBackups"));
  EXPECT_EQ(data_file_path("tray.json"), (local_app_data() / "Quorvant" / "tray.json").string());
}

TEST_F(DataDirTest, UnsetOrEmptyOrRelativeLocalAppDataFallsBackToTemp) {
  // Empties the test machine's own environment, which would otherwise supply a LOCALAPPDATA when
  // the process variable is unset.
  set_machine_setting("environment", Json::object());
  testing::ScopedEnv tmp("TMP", (temp_.path() / "t").c_str());
  // The cast gives all three items the type const char*; a bare nullptr would stop the list's type
  // from being deduced.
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
  // Only other_local is created here. other_machine stays absent, so its later existence shows
  // that resolving made it.
  fs::create_directories(other_local);
  fs::remove_all(dir / "RegistryBackups");
  write_text(dir / "backups" / "old.reg", "x");
  {
    testing::ScopedEnv local("LOCALAPPDATA", other_local.c_str());
    testing::ScopedEnv machine_env("QUORVANT_MACHINE", other_machine.c_str());
    EXPECT_EQ(app_data_dir(), dir.string());
    EXPECT_EQ(data_file_path("tray.json"), (dir / "tray.json").string());
    EXPECT_EQ(platform::machine_root(), machine());
    // These checks come after the getter calls above and show that none of them migrated the old
    // folder or created a new one.
    EXPECT_TRUE(fs::exists(dir / "backups" / "old.reg"));
    EXPECT_FALSE(fs::exists(dir / "RegistryBackups"));
    EXPECT_FALSE(fs::exists(other_local / "Quorvant"));
    EXPECT_FALSE(fs::exists(other_machine));

    // Resolving anew picks up both changed variables, creates the backups folder in the new place
    // and writes machine.json for the new machine.
    resolve_start_up_paths();
    EXPECT_EQ(app_data_dir(), (other_local / "Quorvant").string());
    EXPECT_EQ(platform::machine_root(), other_machine);
    EXPECT_TRUE(fs::is_directory(other_local / "Quorvant" / "RegistryBackups"));
    EXPECT_TRUE(fs::exists(other_machine / "machine.json"));
  }
}

// The data directory is the one found at start-up: swapped for a link to another folder while the
// program runs, it takes none of the writes, creates, renames or deletes, which land in the folder
// found then, wherever it was moved.
TEST_F(DataDirTest, ADataDirectorySwappedForALinkLaterIsNotFollowed) {
  const fs::path dir = local_app_data() / "Quorvant";
  const fs::path moved = local_app_data() / "Quorvant.moved";
  const fs::path outside = temp_.path() / "outside";
  // The link's target holds files under the same names the program uses, so a write or delete that
  // followed the link would change them.
  write_text(outside / "journal.jsonl", "canary\n");
  write_text(outside / "portable" / "other" / "keep.txt", "kept");
  write_text(dir / "portable" / "old" / "x.txt", "ours");
  // A rename changes the directory's name but not the directory itself, so the one found at
  // start-up now lives at `moved`, while its old path leads to `outside`.
  fs::rename(dir, moved);
  fs::create_directory_symlink(outside, dir);

  ASSERT_TRUE(platform::write_file_atomic(data_file_path("tray.json"), "{}"));
  ASSERT_TRUE(platform::append_line(data_file_path("journal.jsonl"), "{}\n"));
  ASSERT_TRUE(platform::create_directories(core::join_path(data_file_path("portable"), "new.tmp")));
  ASSERT_TRUE(platform::rename_path(core::join_path(data_file_path("portable"), "new.tmp"),
                                    core::join_path(data_file_path("portable"), "new")));
  // `other` exists only behind the link. The call succeeds because a missing folder is no error,
  // and keep.txt has to survive it.
  ASSERT_TRUE(platform::remove_all(core::join_path(data_file_path("portable"), "other")));
  ASSERT_TRUE(platform::remove_all(core::join_path(data_file_path("portable"), "old")));

  EXPECT_EQ(read_text(outside / "journal.jsonl"), "canary\n");
  EXPECT_EQ(read_text(outside / "portable" / "other" / "keep.txt"), "kept");
  EXPECT_FALSE(fs::exists(outside / "tray.json"));
  EXPECT_FALSE(fs::exists(outside / "portable" / "new"));
  // Holds just the appended line, so the file was created here and not copied from the canary.
  EXPECT_EQ(read_text(moved / "journal.jsonl"), "{}\n");
  EXPECT_TRUE(fs::exists(moved / "tray.json"));
  EXPECT_TRUE(fs::is_directory(moved / "portable" / "new"));
  EXPECT_FALSE(fs::exists(moved / "portable" / "old"));
}

// A data directory found to be a link at start-up is not used at all: the refusal names the link,
// and nothing is read, written, created or deleted there.
TEST_F(DataDirTest, ADataDirectoryThatIsALinkAtStartUpIsRefused) {
  const fs::path dir = local_app_data() / "Quorvant";
  const fs::path outside = temp_.path() / "outside";
  write_text(outside / "journal.jsonl", "canary\n");
  write_text(outside / "portable" / "other" / "keep.txt", "kept");
  // The name has to be free before the link can be made, and the link has to be in place before
  // the paths are resolved.
  fs::remove_all(dir);
  fs::create_directory_symlink(outside, dir);
  resolve_start_up_paths();

  // The path appears twice: first as the folder that is not used, then as the link that caused it.
  // The file operations below return this same text.
  const std::string refusal = "Папка " + dir.string() + " не используется: " + dir.string() +
                              " — ссылка на другую папку, через неё программа ничего не пишет и не удаляет";
  EXPECT_EQ(data_dir_refusal(), refusal);
  // The path is still reported; the refusal comes from the file functions that are given it.
  EXPECT_EQ(app_data_dir(), dir.string());
  EXPECT_EQ(platform::read_file(data_file_path("journal.jsonl")).error(), refusal);
  // path_exists returns a plain bool with no room for a reason, so it answers false although the
  // file is there behind the link.
  EXPECT_FALSE(platform::path_exists(data_file_path("journal.jsonl")));
  EXPECT_EQ(platform::list_directory(app_data_dir()).error(), refusal);
  EXPECT_EQ(platform::append_line(data_file_path("journal.jsonl"), "{}\n").error(), refusal);
  EXPECT_EQ(platform::create_directories(data_file_path("RegistryBackups")).error(), refusal);
  EXPECT_EQ(platform::remove_all(core::join_path(data_file_path("portable"), "other")).error(), refusal);
  // No program folder is offered, so the archive would have to be unpacked into the refused
  // directory.
  EXPECT_EQ(resolve_data_root({std::nullopt, &tweak_payload()}).error(), refusal);

  EXPECT_EQ(read_text(outside / "journal.jsonl"), "canary\n");
  EXPECT_EQ(read_text(outside / "portable" / "other" / "keep.txt"), "kept");
  EXPECT_FALSE(fs::exists(outside / "RegistryBackups"));
  std::vector<std::string> unpacked;
  for (const auto& entry : fs::directory_iterator(outside / "portable")) unpacked.push_back(entry.path().filename());
  // Had the archive been unpacked through the link, its folder would stand next to `other`.
  EXPECT_EQ(unpacked, std::vector<std::string>{"other"});
}

}  // namespace
}  // namespace quorvant::shell
