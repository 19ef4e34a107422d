/*
 * Checks backup_registry_keys, which exports registry keys with reg.exe into a new folder under
 * RegistryBackups before a tweak changes them. The keys come from the tweak's checks by way of
 * backup_targets, or as a ready list. Unknown roots, missing keys and repeats drop out, and the
 * rest become 01.reg, 02.reg and so on, beside a README.txt that notes each result. The returned
 * folder is set if at least one export worked, and failure_line is set if exports were tried and
 * all failed.
 */
#include "tweaks/registry_backup.h"

#include <ctime>

#include <gtest/gtest.h>

#include "core/text.h"
#include "platform/fs.h"
#include "platform/machine.h"
#include "platform/registry.h"
#include "support/reg_value_print.h"
#include "support/test_machine.h"

namespace quorvant::tweaks {
namespace {

namespace fs = std::filesystem;
using namespace platform;

// 1 March 2025, 14:05:09 local time.
std::chrono::system_clock::time_point march_first() {
  std::tm tm{};
  // A tm counts years from 1900 and months from 0, so 125 and 2 mean March 2025.
  tm.tm_year = 125;
  tm.tm_mon = 2;
  tm.tm_mday = 1;
  tm.tm_hour = 14;
  tm.tm_min = 5;
  tm.tm_sec = 9;
  // With -1 mktime works out daylight saving itself. A fixed 0 would move the hour in time zones
  // that have summer time in March.
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

class RegistryBackupTest : public testing::MachineTest {
 protected:
  fs::path backups() const { return local_app_data() / "Quorvant" / "RegistryBackups"; }
  static size_t exports_logged() {
    std::string log = read_call_log();
    size_t n = 0;
    // The search resumes one character after a hit, or it would find the same hit again and not
    // end.
    for (size_t at = 0; (at = log.find("reg.exe export", at)) != std::string::npos; ++at) ++n;
    return n;
  }
  // A missing file reads as a visible marker, so a comparison fails with a clear text.
  static std::string read(const fs::path& p) { return read_file(p.string()).value_or("<missing>"); }
};

TEST_F(RegistryBackupTest, SavesTheKeysATweaksChecksNameOnceWithANote) {
  ASSERT_TRUE(reg_create(RegRoot::current_user, "Software\\Policies\\Quorvant")->set_value("x", reg_dword(1)));
  Tweak tweak;
  tweak.id = "power_plan";
  tweak.title = "План «Макс»";
  // Nine checks leave three keys. The second mention of the Quorvant key differs only in case,
  // which the registry ignores, so it counts as a repeat. A Svc check stands for the service's key
  // under SYSTEM\CurrentControlSet\Services, and is dropped when that key does not exist.
  tweak.checks = {
      {Check::Set{"HKCU", "Software\\Policies\\Quorvant", "x", "dword", Json(1)}},
      {Check::Task{"\\Microsoft\\Windows\\Autochk\\Proxy", false}},           // no key
      {Check::Delv{"HKCU", "SOFTWARE\\POLICIES\\QUORVANT", "y"}},                  // the same key again
      {Check::Delk{"HKLM", "SOFTWARE\\Missing"}},                                   // missing: dropped silently
      {Check::Set{"hklm", "SOFTWARE", "v", "sz", Json("x")}},                         // not a root name
      {Check::Svc{"NoSuchService", 4}},                                             // no service key
      {Check::Svc{"DiagTrack", 4}},
      {Check::Appx{{"Microsoft.BingNews"}, false}},
      {Check::Delk{"HKCR", ".txt"}},
  };
  RegistryBackup backup = backup_registry_keys(tweak, "apply", march_first());
  fs::path folder = backups() / "2025-03-01_14-05-09_power_plan_apply";
  ASSERT_EQ(backup.folder, folder.string());
  EXPECT_FALSE(backup.failure_line);
  // The keys are listed in the order of the checks and in the spelling of their first mention.
  EXPECT_EQ(read(folder / "README.txt"),
            "Сохранено перед «План «Макс»» (apply).\r\n"
            "Чтобы вернуть раздел как было, дважды щёлкни нужный .reg.\r\n"
            "\r\n"
            "ok  HKCU\\Software\\Policies\\Quorvant\r\n"
            "ok  HKLM\\SYSTEM\\CurrentControlSet\\Services\\DiagTrack\r\n"
            "ok  HKCR\\.txt\r\n");
  // Three starts show that the dropped keys are sorted out before reg.exe is run for them.
  EXPECT_EQ(exports_logged(), 3u);
  // The export is UTF-16LE text. Its byte order mark becomes the three bytes EF BB BF once decoded
  // to UTF-8.
  std::string first = core::decode_utf16le_lossy(read(folder / "01.reg"));
  EXPECT_TRUE(first.starts_with("\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n"));
  EXPECT_NE(first.find("[HKEY_CURRENT_USER\\Software\\Policies\\Quorvant]\r\n\"x\"=dword:00000001"), std::string::npos);
  EXPECT_NE(core::decode_utf16le_lossy(read(folder / "02.reg")).find("\"DisplayName\"=\"Connected User Experiences"),
            std::string::npos);
  EXPECT_TRUE(fs::exists(folder / "03.reg"));
  EXPECT_FALSE(fs::exists(folder / "04.reg"));
}

TEST_F(RegistryBackupTest, ChecksOfTheSnapshotKindsNameNoKey) {
  std::vector<Check> checks = {{Check::Task{"\\X", true}}, {Check::Appx{{"A"}, true}},
                               {Check::Feature{{"F"}, true}}, {Check::Cap{{"C*"}, true}}};
  // Tasks, app packages, features and capabilities are not described by a registry key, so the
  // list is empty and reg.exe is not started.
  EXPECT_TRUE(backup_targets(checks).empty());
  Tweak tweak;
  tweak.id = "apps";
  tweak.checks = checks;
  EXPECT_FALSE(backup_registry_keys(tweak, "revert").folder);
  EXPECT_EQ(exports_logged(), 0u);
}

TEST_F(RegistryBackupTest, NothingToSaveMakesNoFolder) {
  EXPECT_FALSE(backup_registry_keys("t", "T", "apply", {}).folder);
  // Targets are given this time, but neither is usable: the first key does not exist, and the
  // second spells its root in full where only the short name is known.
  EXPECT_FALSE(backup_registry_keys("t", "T", "apply", {{"HKLM", "SOFTWARE\\Nope"}, {"HKEY_CURRENT_USER", "Software"}}).folder);
  // The parent folder may be absent or empty; what must not be there is a folder for these calls.
  EXPECT_FALSE(fs::exists(backups()) && !fs::is_empty(backups()));
  EXPECT_EQ(exports_logged(), 0u);
}

TEST_F(RegistryBackupTest, TwelveKeysAreNumberedFrom01To12) {
  std::vector<BackupTarget> targets;
  // Twelve keys go past nine on purpose. With two digits the names sort in export order, while a
  // plain 10 would come before 2.
  for (int i = 0; i < 12; ++i) {
    std::string path = "Software\\Many\\K" + std::to_string(i);
    ASSERT_TRUE(reg_create(RegRoot::current_user, path));
    targets.push_back({"HKCU", path});
  }
  auto backup = backup_registry_keys("many", "Много", "revert", targets, march_first());
  ASSERT_TRUE(backup.folder);
  EXPECT_EQ(exports_logged(), 12u);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(*backup.folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  // Twelve exports and the README make 13 names. The capital R sorts after the digits, which puts
  // README.txt last.
  EXPECT_EQ(names.size(), 13u);
  EXPECT_EQ(names.front(), "01.reg");
  EXPECT_EQ(names[11], "12.reg");
  EXPECT_EQ(names.back(), "README.txt");
}

TEST_F(RegistryBackupTest, RunsInTheSameSecondKeepEveryBackup) {
  ASSERT_TRUE(reg_create(RegRoot::current_user, "Software\\Again")->set_value("v", reg_dword(1)));
  const std::string name = "2025-03-01_14-05-09_again_apply";
  // The suffix by run: the first takes the plain name, later ones within the same second count up
  // from 2.
  const char* folders[] = {"", "-2", "-3"};
  for (std::uint32_t value = 1; value <= 3; ++value) {
    SCOPED_TRACE(value);
    // The value is set to the number of the run just before its backup, so the second folder,
    // ending in -2, must hold dword:00000002.
    ASSERT_TRUE(reg_open(RegRoot::current_user, "Software\\Again", RegAccess::read_write)->set_value("v", reg_dword(value)));
    auto backup = backup_registry_keys("again", "Снова", "apply", {{"HKCU", "Software\\Again"}}, march_first());
    ASSERT_TRUE(backup.folder);
    EXPECT_EQ(fs::path(*backup.folder), backups() / (name + folders[value - 1]));
  }
  // Each folder still holds the value as it was before its own run: the first keeps the original.
  for (std::uint32_t value = 1; value <= 3; ++value) {
    std::string saved = core::decode_utf16le_lossy(read(backups() / (name + folders[value - 1]) / "01.reg"));
    EXPECT_NE(saved.find("dword:0000000" + std::to_string(value)), std::string::npos) << saved;
  }
}

TEST_F(RegistryBackupTest, AnIdCannotLeadOutOfTheBackupFolder) {
  ASSERT_TRUE(reg_create(RegRoot::current_user, "Software\\Evil"));
  auto backup = backup_registry_keys("..\\..\\x/y:z*", "Злой", "apply", {{"HKCU", "Software\\Evil"}}, march_first());
  ASSERT_TRUE(backup.folder);
  EXPECT_EQ(fs::path(*backup.folder).parent_path(), backups());
  EXPECT_EQ(fs::path(*backup.folder).filename(), "2025-03-01_14-05-09_______x_y_z__apply");
}

TEST_F(RegistryBackupTest, FailedExportsAreNotedAndAllFailedIsNoBackup) {
  // The display adapters' class key opens, but its unreadable subkey makes the export fail.
  const BackupTarget display{"HKLM", "SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e968-e325-11ce-bfc1-08002be10318}"};
  const BackupTarget mouse{"HKCU", "Control Panel\\Mouse"};

  // The export of display fails and that of mouse works. One success is enough to keep the folder,
  // and the README carries the failure as an ERR line.
  auto partly = backup_registry_keys("gpu", "GPU", "apply", {display, mouse}, march_first());
  ASSERT_TRUE(partly.folder);
  EXPECT_FALSE(partly.failure_line);
  std::string readme = read(fs::path(*partly.folder) / "README.txt");
  EXPECT_NE(readme.find("\r\nERR HKLM\\SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e968"), std::string::npos);
  EXPECT_NE(readme.find("\r\nok  HKCU\\Control Panel\\Mouse\r\n"), std::string::npos);

  // The single target fails, so no folder is reported and the key is named in failure_line
  // instead.
  auto none = backup_registry_keys("gpu", "GPU", "revert", {display}, march_first());
  EXPECT_FALSE(none.folder);
  EXPECT_EQ(none.failure_line, "Не удалось сохранить разделы реестра: " + display.root + "\\" + display.path);
}

// reg.exe runs elevated and writes by path: another program of the user renames a link to a file
// of the user's over the backup's name as the export starts. The file keeps its text, and the
// backup is a file of its own holding the export.
TEST_F(RegistryBackupTest, AnExportIsNeverWrittenThroughALinkPlantedAtItsName) {
  ASSERT_TRUE(reg_create(RegRoot::current_user, "Software\\Policies\\Quorvant")->set_value("x", reg_dword(1)));
  const fs::path canary = local_app_data() / "notes.txt";
  write_text(canary, "canary");
  const fs::path link = temp_.path() / "planted" / "01.reg";
  fs::create_directories(link.parent_path());
  fs::create_symlink(canary, link);
  const fs::path folder = backups() / "2025-03-01_14-05-09_t_apply";
  // The simulated machine reads this file and carries out the replacement when a tool starts: the
  // link is moved to the name 01.reg.
  write_text(machine() / "start-races.json",
             Json::array({{{"replace", (folder / "01.reg").string()}, {"with", link.string()}}}).dump());

  auto backup = backup_registry_keys("t", "T", "apply", {{"HKCU", "Software\\Policies\\Quorvant"}}, march_first());
  // Without this check the test would also pass when the replacement had not happened at all.
  ASSERT_TRUE(race_took_place());
  ASSERT_EQ(backup.folder, folder.string());
  EXPECT_EQ(read_text(canary), "canary");
  // symlink_status does not follow links, so a link left at this name would show up as a link and
  // not as the file behind it.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder / "01.reg")));
  EXPECT_NE(core::decode_utf16le_lossy(read(folder / "01.reg")).find("[HKEY_CURRENT_USER\\Software\\Policies\\Quorvant]"),
            std::string::npos);
}

}  // namespace
}  // namespace quorvant::tweaks
