// Paths on mapped drives behave as NTFS names do: found without regard to letter case, listed in
// case-insensitive order, links standing for reparse points.
#include <gtest/gtest.h>

#include "platform/fs.h"
#include "platform/env.h"
#include "support/test_machine.h"

namespace quorvant::platform {
namespace {

namespace fs = std::filesystem;
class WindowsPathsTest : public testing::MachineTest {};

TEST_F(WindowsPathsTest, AMixedCasePathFindsTheEntriesAndKeepsTheirCase) {
  write_text(machine() / "drives/C/Program Files/Nova Text/NovaText.exe", "MZ");
  struct Case {
    std::string path;
    fs::path host;
  };
  const fs::path c = machine() / "drives/C";
  const std::vector<Case> cases = {
      {"c:\\PROGRAM FILES\\nova text\\novatext.EXE", c / "Program Files/Nova Text/NovaText.exe"},
      {"C:/program files/NOVA TEXT", c / "Program Files/Nova Text"},
      {"C:\\Program Files\\nova text\\New Folder\\A.txt", c / "Program Files/Nova Text/New Folder/A.txt"},
      {"\\\\?\\C:\\program files", c / "Program Files"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.path);
    EXPECT_EQ(host_path(k.path), k.host);
  }
  EXPECT_EQ(read_file("C:\\PROGRAM FILES\\NOVA TEXT\\NOVATEXT.EXE").value(), "MZ");
  ASSERT_TRUE(write_file_atomic("c:\\program files\\nova text\\notes.txt", "x"));
  EXPECT_TRUE(fs::exists(c / "Program Files/Nova Text/notes.txt"));
}

TEST_F(WindowsPathsTest, CyrillicNamesMatchWithoutRegardToCase) {
  write_text(machine() / "drives/C/Пользователи/Документ.txt", "д");
  EXPECT_EQ(read_file("C:\\ПОЛЬЗОВАТЕЛИ\\документ.TXT").value(), "д");
}

TEST_F(WindowsPathsTest, ListingsComeInCaseInsensitiveOrder) {
  for (const char* name : {"b.txt", "A.txt", "C.txt", "a2.txt", "Я.txt", "ж.txt"})
    write_text(machine() / "drives/C/List" / name, "");
  auto listing = list_directory("C:\\List");
  ASSERT_TRUE(listing);
  std::vector<std::string> names;
  for (const DirEntry& e : *listing) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"A.txt", "a2.txt", "b.txt", "C.txt", "ж.txt", "Я.txt"}));
}

TEST_F(WindowsPathsTest, ALinkToAFolderCountsAsAFolder) {
  write_text(machine() / "drives/C/Real/inside.txt", "");
  fs::create_directory_symlink(machine() / "drives/C/Real", machine() / "drives/C/Junction");
  fs::create_symlink(machine() / "drives/C/Real/inside.txt", machine() / "drives/C/FileLink");
  auto listing = list_directory("C:\\");
  ASSERT_TRUE(listing);
  std::vector<std::pair<std::string, bool>> entries;
  for (const DirEntry& e : *listing)
    if (e.name == "Junction" || e.name == "FileLink" || e.name == "Real") entries.emplace_back(e.name, e.is_directory);
  EXPECT_EQ(entries, (std::vector<std::pair<std::string, bool>>{{"FileLink", false}, {"Junction", true}, {"Real", true}}));
  EXPECT_TRUE(is_directory("C:\\junction"));
  EXPECT_TRUE(path_exists("C:\\JUNCTION\\Inside.txt"));
}

TEST_F(WindowsPathsTest, TheDefaultMachinesFolderVariablesNameDriveC) {
  for (const char* name : {"SystemDrive", "SystemRoot", "ProgramFiles", "ProgramFiles(x86)", "ProgramW6432",
                           "ProgramData", "APPDATA", "USERPROFILE", "PUBLIC"}) {
    SCOPED_TRACE(name);
    auto value = get_env(name);
    ASSERT_TRUE(value);
    EXPECT_TRUE(value->starts_with("C:")) << *value;
  }
  EXPECT_TRUE(is_directory(*get_env("PUBLIC")));
}

}  // namespace
}  // namespace quorvant::platform
