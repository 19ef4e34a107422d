// Paths on mapped drives behave as NTFS names do: found without regard to letter case, listed in
// case-insensitive order, links standing for reparse points.
#include <gtest/gtest.h>

#include "platform/env.h"
#include "platform/file_names.h"
#include "platform/fs.h"
#include "platform/name_fold.h"
#include "support/test_machine.h"

namespace quorvant::platform {
namespace {

namespace fs = std::filesystem;
// The fixture adds no state of its own. Each test builds its tree under machine()/drives/C, which
// is what the code under test sees as C:\.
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
  // The new file must land in the existing folder. On a host that tells case apart, a path used as
  // typed would need a second "program files" folder beside the real one.
  ASSERT_TRUE(write_file_atomic("c:\\program files\\nova text\\notes.txt", "x"));
  EXPECT_TRUE(fs::exists(c / "Program Files/Nova Text/notes.txt"));
}

// Folding must reach beyond ASCII: both the folder and the file are asked for in the opposite case
// to the one on disk.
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
  // The order is that of the folded names: A.TXT comes before A2.TXT because '.' sorts below '2',
  // and Ж (U+0416) before Я (U+042F). Unfolded, Я would precede ж (U+0436), and C.txt would
  // precede a2.txt.
  EXPECT_EQ(names, (std::vector<std::string>{"A.txt", "a2.txt", "b.txt", "C.txt", "ж.txt", "Я.txt"}));
}

TEST_F(WindowsPathsTest, ALinkToAFolderCountsAsAFolder) {
  write_text(machine() / "drives/C/Real/inside.txt", "");
  fs::create_directory_symlink(machine() / "drives/C/Real", machine() / "drives/C/Junction");
  fs::create_symlink(machine() / "drives/C/Real/inside.txt", machine() / "drives/C/FileLink");
  auto listing = list_directory("C:\\");
  ASSERT_TRUE(listing);
  std::vector<std::pair<std::string, bool>> entries;
  // The root may hold other folders of the machine, so only the three entries made here are
  // compared. Their relative order is still checked.
  for (const DirEntry& e : *listing)
    if (e.name == "Junction" || e.name == "FileLink" || e.name == "Real") entries.emplace_back(e.name, e.is_directory);
  EXPECT_EQ(entries, (std::vector<std::pair<std::string, bool>>{{"FileLink", false}, {"Junction", true}, {"Real", true}}));
  EXPECT_TRUE(is_directory("C:\\junction"));
  // Both the link's name and the name behind it are given in the wrong case, so the lookup has to
  // fold again after passing through the link.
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
  // A value that merely starts with C: would pass the loop above; this one must also name a folder
  // that exists.
  EXPECT_TRUE(is_directory(*get_env("PUBLIC")));
}

TEST_F(WindowsPathsTest, TwoPathsNameTheSameFileExactlyWhenTheLookupFindsOneEntryForBoth) {
  write_text(machine() / "drives/C/Program Files/Common Files/shared.dll", "MZ");
  write_text(machine() / "drives/C/ProgramData/Microsoft/x.txt", "");
  const fs::path outside = temp_.path() / "host";
  struct Case {
    std::string a, b;
    bool same;
  };
  const std::vector<Case> cases = {
      {"C:\\Program Files\\common fıles", "C:\\Program Files\\Common Files", true},  // dotless i folds to I
      {"c:\\programdata\\Mıcrosoft", "C:\\ProgramData\\Microsoft", true},
      {"C:\\ProgramData\\Microſoft\\", "C:\\ProgramData\\Microsoft", true},  // long s folds to S
      {"C:\\ProgramData\\Microſoft\\X.TXT", "C:\\ProgramData\\Microsoft\\x.txt", true},
      {"C:\\Not There\\Fıle", "c:\\not there\\file", true},
      {"C:\\Windows.", "C:\\WINDOWS", true},
      {"C:\\Program Files\\..\\Program Files\\Common Files", "C:\\Program Files\\Common Files", true},
      {(machine() / "drives/C/Program Files").string(), "C:\\Program Files", true},
      {"C:\\", "c:", true},
      {"C:\\Program Files\\Common Files", "C:\\Program Files\\Common Files x", false},
      {"C:\\ProgramData\\Microsoft", "D:\\ProgramData\\Microsoft", false},
      {(outside / "a").string(), (outside / "A").string(), false},  // a host path compares as Linux does
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a + " | " + c.b);
    EXPECT_EQ(same_file(c.a, c.b), c.same);
  }
  EXPECT_EQ(file_name_key("C:\\Program Files\\common fıles\\Shared.DLL"), "C:\\PROGRAM FILES\\COMMON FILES\\SHARED.DLL");
  EXPECT_EQ(fold_name("Microſoft ı"), "MICROSOFT I");
}

// A plain TEST, since the check reads only the text and needs no machine or drives.
TEST(WindowsPathText, NulControlAndForbiddenCharactersAreRefused) {
  struct Case {
    std::string path;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"C:\\Users\\user\\Documents", true},
      {"C:\\Users\\Иван\\Мои файлы (1) [копия]; #2.txt", true},
      {"\\\\?\\C:\\Program Files", true},
      {"\\??\\C:\\Program Files", true},
      {"relative\\name.exe", true},
      {std::string("C:\\Users\\user\\Documents\0x", 26), false},
      {std::string("C:\\Users\\user\\Documents\0", 25), false},
      {"C:\\a\x01" "b", false},
      {"C:\\a\tb", false},
      {"C:\\a\nb", false},
      {"C:\\a\x7f", false},
      {"C:\\a\xC2\x85", false},  // U+0085, a C1 control
      {"C:\\a\xFF", false},       // not UTF-8
      {"C:\\a<b", false},
      {"C:\\a>b", false},
      {"C:\\a\"b", false},
      {"C:\\a|b", false},
      {"C:\\a?b", false},
      {"C:\\a*b", false},
      {"C:\\file.txt:stream", false},
      {"\\\\?\\C:\\a?", false},
  };
  for (const Case& c : cases) {
    // PrintToString escapes control characters, so a failing case stays readable in the test
    // output.
    SCOPED_TRACE(::testing::PrintToString(c.path));
    EXPECT_EQ(is_valid_windows_path_text(c.path), c.valid);
  }
}

}  // namespace
}  // namespace quorvant::platform
