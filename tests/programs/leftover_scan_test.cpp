/*
 * Checks three pieces together: the scan for what an uninstalled program left behind, the gate
 * that says which paths may be touched, and the list that gathers the findings. The tests plant
 * files, registry keys, services and tasks on a simulated machine, run the scan directly or
 * through the command dispatcher, and compare the result as flat text rows, so order counts as
 * well as content. Near misses are planted beside real leftovers to show what has to stay out.
 * Tests that go through the dispatcher register the commands first; the others call
 * scan_leftovers_body with a Program built in memory.
 */
#include "programs/leftover_scan.h"

#include <filesystem>
#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "core/json.h"
#include "core/sha256.h"
#include "platform/fs.h"
#include "programs/commands.h"
#include "programs/leftover_gate.h"
#include "programs_fixture.h"
#include "shell/command.h"
#include "shell/data_dir.h"

namespace quorvant::programs {
namespace {

namespace fs = std::filesystem;
using platform::RegRoot;
using platform::RegView;

// Baseline program that tests copy and then alter field by field. The name carries a version and
// an architecture that appear in none of the planted paths, so "Foo App 2.0 (x64)" has to be
// reduced to "Foo App" and "Foo, Inc." to "Foo" before anything matches.
Program foo_app() {
  Program p = record_for("HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\FooApp");
  p.name = "Foo App 2.0 (x64)";
  p.publisher = "Foo, Inc.";
  p.install_location = "C:\\Program Files\\Foo App";
  return p;
}

// Flattens findings to "kind|path|what", adding "|unchecked" when the item is not preselected. A
// regvalue path already holds a "|" between key and value name, so a row is meant for whole
// comparison and not for splitting.
std::vector<std::string> rows(const std::vector<Leftover>& items) {
  std::vector<std::string> out;
  for (const Leftover& i : items) out.push_back(i.kind + "|" + i.path + "|" + i.what + (i.checked ? "" : "|unchecked"));
  return out;
}

class LeftoverScanTest : public ProgramsTest {
 protected:
  void SetUp() override {
    ProgramsTest::SetUp();
    // An empty task list makes a task row in a result traceable to a test that wrote its own
    // tasks.json.
    write_text(machine() / "tasks.json", R"({"tasks": []})");
  }
  // Leaves one leftover of every kind that the scan finds for Foo App.
  void leave_everything() {
    add_file("C:\\Program Files\\Foo App\\fooapp.exe");
    // Planted in mixed case under a publisher folder that holds nothing else. The rows expected
    // later show this path in lower case, since the scan reports it in the spelling it searched
    // with.
    add_file("C:\\ProgramData\\Foo\\Foo App\\cache.bin");
    add_file("C:\\Users\\user\\AppData\\Roaming\\foo app\\settings.json");
    add_file("C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Foo App.lnk");
    add_file("C:\\Users\\user\\Desktop\\Foo App Uninstall.lnk");
    // A near miss: the text starts with "Foo App", but the word goes on to "Application", so this
    // shortcut must not be reported.
    add_file("C:\\Users\\user\\Desktop\\Foo Application.lnk");
    entry(RegRoot::local_machine, RegView::bits64, "FooApp");
    ASSERT_TRUE(platform::reg_create(RegRoot::current_user, "SOFTWARE\\Foo App"));
    ASSERT_TRUE(platform::reg_create(RegRoot::local_machine, "SOFTWARE\\WOW6432Node\\Foo\\Foo App"));
    // Another near miss. The key shares the word "App" with the program name but is not the
    // program's key, and no expected row names it.
    ASSERT_TRUE(platform::reg_create(RegRoot::local_machine, "SOFTWARE\\App Paths Test"));
    ASSERT_TRUE(platform::reg_create(RegRoot::local_machine,
                                     "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\fooapp.exe"));
    // The value is called "Foo", which says little; the match comes from the executable path in
    // its data.
    set_reg_value(RegRoot::current_user, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", "Foo",
        platform::reg_sz("\"C:\\Program Files\\Foo App\\fooapp.exe\" /tray"));
    // Here the evidence is in the value name, which is the full executable path, while the data
    // holds just compatibility flags.
    set_reg_value(RegRoot::current_user, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers",
        "C:\\Program Files\\Foo App\\fooapp.exe", platform::reg_sz("~ HIGHDPIAWARE"));
    // UserAssist value names are stored in ROT13, so the scan has to decode them before comparing.
    // Planting the plain path would test nothing.
    set_reg_value(RegRoot::current_user,
        "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\UserAssist\\{CEBFF5CD-ACE2-4F4F-9178-9926F41749EA}\\Count",
        rot13("C:\\Program Files\\Foo App\\fooapp.exe"), platform::reg_binary("\x01\x02"));
    add_file("C:\\Windows\\Prefetch\\FOOAPP.EXE-1A2B3C4D.pf");
    set_reg_value(RegRoot::local_machine, "SYSTEM\\CurrentControlSet\\Services\\FooUpdate", "ImagePath",
        platform::reg_expand_sz("\"C:\\Program Files\\Foo App\\fooupdate.exe\" /service"));
    // Four tasks, two of them leftovers. "\Foo\Refresh" is found through its action, which runs a
    // file in the install folder. "\Foo App Nightly" has no actions and is found by name. The
    // Windows defrag task matches neither way, and "\FooApp Updater Task" stays out because
    // "FooApp" is one word, unlike "Foo App".
    write_text(machine() / "tasks.json", core::to_pretty(Json{{"tasks", Json::array({
        {{"path", "\\Microsoft\\Windows\\Defrag\\ScheduledDefrag"}, {"enabled", true},
         {"actions", Json::array({{{"execute", "%windir%\\system32\\defrag.exe"}, {"arguments", "-c -h -o"}}})}},
        {{"path", "\\Foo\\Refresh"}, {"enabled", true},
         {"actions", Json::array({{{"execute", "C:\\Program Files\\Foo App\\fooapp.exe"}, {"arguments", "/refresh"}}})}},
        {{"path", "\\FooApp Updater Task"}, {"enabled", true}},
        {{"path", "\\Foo App Nightly"}, {"enabled", true}},
    })}}));
  }
};

TEST_F(LeftoverScanTest, FindsOneLeftoverOfEveryKindInStepOrder) {
  leave_everything();
  auto found = scan_leftovers_body(foo_app(), {"fooapp.exe"});
  // The path part keeps the encoded value name, as that is the name in the registry, while the
  // description shows the decoded path for the user.
  const std::string ua = "HKCU\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\UserAssist\\"
                         "{CEBFF5CD-ACE2-4F4F-9178-9926F41749EA}\\Count|" + rot13("C:\\Program Files\\Foo App\\fooapp.exe");
  // The publisher folder and publisher key come right after the program's own entry inside them.
  // They count as empty although that entry still exists, because nothing else is in them. The
  // service is the one row that starts unchecked.
  EXPECT_EQ(rows(found), (std::vector<std::string>{
      "folder|C:\\Program Files\\Foo App|папка установки",
      "folder|C:\\ProgramData\\foo\\foo app|данные в ProgramData",
      "folder|C:\\ProgramData\\foo|пустая папка издателя в ProgramData",
      "folder|C:\\Users\\user\\AppData\\Roaming\\foo app|данные в AppData\\Roaming",
      "file|C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Foo App.lnk|ярлык / папка в меню Пуск или на рабочем столе",
      "file|C:\\Users\\user\\Desktop\\Foo App Uninstall.lnk|ярлык / папка в меню Пуск или на рабочем столе",
      "regkey|HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\FooApp|запись в списке установленных программ",
      "regkey|HKCU\\SOFTWARE\\Foo App|настройки программы в реестре",
      "regkey|HKLM\\SOFTWARE\\WOW6432Node\\Foo\\Foo App|настройки программы в реестре",
      "regkey|HKLM\\SOFTWARE\\WOW6432Node\\Foo|пустой раздел издателя в реестре",
      "regkey|HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\fooapp.exe|запуск по имени (App Paths)",
      "regvalue|HKCU\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run|Foo|автозапуск: Foo",
      "regvalue|HKCU\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers|C:\\Program Files\\Foo App\\fooapp.exe|"
      "история запусков: C:\\Program Files\\Foo App\\fooapp.exe",
      "regvalue|" + ua + "|история запусков (UserAssist): C:\\Program Files\\Foo App\\fooapp.exe",
      "file|C:\\Windows\\Prefetch\\FOOAPP.EXE-1A2B3C4D.pf|кэш запуска (Prefetch)",
      "service|FooUpdate|служба FooUpdate (остановлю и удалю)|unchecked",
      "task|\\Foo\\Refresh|задача планировщика \\Foo\\Refresh",
      "task|\\Foo App Nightly|задача планировщика \\Foo App Nightly",
  }));
}

TEST_F(LeftoverScanTest, AStoreAppHasNoLeftovers) {
  leave_everything();
  Program app = foo_app();
  // The "appx:" prefix alone marks a Store app. Everything planted would still match by name, so
  // an empty result shows that the prefix ends the scan early.
  app.uninstall = "appx:Foo.App_1.0_x64__h";
  EXPECT_TRUE(scan_leftovers_body(app, {"fooapp.exe"}).empty());
}

TEST_F(LeftoverScanTest, TheScanChangesNothing) {
  leave_everything();
  // Joins relative path and content of the files under the machine folder into one hash; a
  // directory adds just its name. calls.log and entries starting with "exit-codes" are left out,
  // so a change to those does not fail the test.
  auto digest = [&] {
    std::string all;
    for (const auto& e : fs::recursive_directory_iterator(machine())) {
      std::string rel = fs::relative(e.path(), machine()).string();
      if (rel == "calls.log" || rel.starts_with("exit-codes")) continue;
      all += rel + "\n" + (e.is_regular_file() ? read_text(e.path()) : "") + "\n";
    }
    return core::sha256_hex(all);
  };
  std::string before = digest();
  (void)scan_leftovers_body(foo_app(), {"fooapp.exe"});
  // Hashing again after the scan catches files that were created, removed, renamed or rewritten.
  EXPECT_EQ(digest(), before);
}

TEST_F(LeftoverScanTest, WindowsOwnKeysAndServicesAreNeverOffered) {
  // A program whose name and publisher equal two of Windows' own keys, SOFTWARE\Classes and
  // SOFTWARE\Policies. Plain name matching would offer both keys for deletion.
  Program classes = foo_app();
  classes.name = "Classes";
  classes.publisher = "Policies";
  classes.install_location = "C:\\Program Files\\Policies";
  // The service's image lies in the install folder and its executable is in the list passed to the
  // scan, so it matches in two ways. It can stay out of the result just by being recognised as a
  // Windows service.
  set_reg_value(RegRoot::local_machine, "SYSTEM\\CurrentControlSet\\Services\\RpcSs", "ImagePath",
      platform::reg_expand_sz("C:\\Program Files\\Policies\\rpc.exe"));
  // The loop asserts absence and nothing more, so other rows may appear without failing the test.
  for (const Leftover& item : scan_leftovers_body(classes, {"rpc.exe"})) {
    SCOPED_TRACE(item.path);
    EXPECT_EQ(item.path.find("SOFTWARE\\Classes"), std::string::npos);
    EXPECT_EQ(item.path.find("SOFTWARE\\Policies"), std::string::npos);
    EXPECT_NE(item.path, "RpcSs");
  }
}

TEST_F(LeftoverScanTest, GenericNamesAndADriveRootOfferOnlyWhatTheExecutablesName) {
  // This folder and the registry key below match the name "Intel" exactly, yet neither may be
  // offered: the name is too general to prove that they belong to this program.
  add_file("C:\\ProgramData\\Intel\\x.txt");
  ASSERT_TRUE(platform::reg_create(RegRoot::current_user, "SOFTWARE\\Intel"));
  add_file("C:\\Windows\\Prefetch\\TOOL.EXE-00000000.pf");
  Program intel = foo_app();
  intel.name = "Intel";
  intel.publisher = "Intel Corporation";
  // A bare drive is no usable install folder. Taken literally, it would make the whole disk a
  // leftover and match each path on it.
  intel.install_location = "C:";
  // Of the four executable names, one is empty and two contain path separators; these add no rows.
  // "tool.exe" still finds its Prefetch file, since matching by executable does not depend on the
  // program name.
  EXPECT_EQ(rows(scan_leftovers_body(intel, {"tool.exe", "", "..\\evil.exe", "a/b.exe"})),
            (std::vector<std::string>{"file|C:\\Windows\\Prefetch\\TOOL.EXE-00000000.pf|кэш запуска (Prefetch)"}));
}

TEST_F(LeftoverScanTest, RunValuesMatchOnlyWholeExecutableNames) {
  const std::string run = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
  struct Case {
    std::string name;
    platform::RegValue data;
    bool found;
  };
  // With "app.exe" as the executable, "myapp.exe" and "app.exe.config" contain the text but are
  // other files. "c:\program files\application" starts with the install folder's text, but a
  // letter follows where a separator is needed. "InFolder" matches by location although tool.exe
  // is not in the list. "Short" is a DWORD with three bytes in place of four, which the scan has
  // to read without failing.
  const std::vector<Case> cases = {
      {"Quoted", platform::reg_sz("\"D:\\Tools\\app.exe\" /min"), true},
      {"Bare", platform::reg_sz("app.exe"), true},
      {"Other", platform::reg_sz("myapp.exe"), false},
      {"OtherArgs", platform::reg_sz("myapp.exe /x"), false},
      {"Config", platform::reg_sz("C:\\X\\app.exe.config"), false},
      {"Folder", platform::reg_sz("c:\\program files\\application\\run.exe"), false},
      {"InFolder", platform::reg_sz("\"C:\\Program Files\\App\\tool.exe\""), true},
      {"Short", platform::RegValue{platform::REG_TYPE_DWORD, std::string("\x01\x02\x03", 3)}, false},
      {"Number", platform::reg_dword(7), false},
  };
  for (const Case& c : cases) set_reg_value(RegRoot::current_user, run, c.name, c.data);
  Program app = foo_app();
  // A name found in none of the values and an empty publisher leave the executable list and the
  // install folder as the two possible reasons for a match.
  app.name = "Zed";
  app.publisher = "";
  app.install_location = "C:\\Program Files\\App";
  std::vector<std::string> found;
  // Cutting after the first "|" drops the key path and leaves the value name:
  // "HKCU\...\Run|Quoted" becomes "Quoted".
  for (const Leftover& item : scan_leftovers_body(app, {"app.exe"}))
    if (item.kind == "regvalue") found.push_back(item.path.substr(item.path.find('|') + 1));
  std::vector<std::string> expected;
  for (const Case& c : cases)
    if (c.found) expected.push_back(c.name);
  // Compared as ordered vectors, so the scan must return Quoted, Bare and InFolder in the order in
  // which they were written.
  EXPECT_EQ(found, expected);
}

TEST_F(LeftoverScanTest, PublisherFolderOnlyWhenNothingElseIsInIt) {
  add_file("C:\\ProgramData\\Foo\\Foo App\\a.txt");
  // No executables are passed, so these folders are found through the program and publisher names.
  auto found = rows(scan_leftovers_body(foo_app(), {}));
  EXPECT_NE(std::find(found.begin(), found.end(), "folder|C:\\ProgramData\\foo|пустая папка издателя в ProgramData"),
            found.end());
  // A second product in the publisher folder takes that folder off the list, while the program's
  // own subfolder is still offered.
  add_file("C:\\ProgramData\\Foo\\Other\\b.txt");
  found = rows(scan_leftovers_body(foo_app(), {}));
  EXPECT_EQ(std::find(found.begin(), found.end(), "folder|C:\\ProgramData\\foo|пустая папка издателя в ProgramData"),
            found.end());
  EXPECT_NE(std::find(found.begin(), found.end(), "folder|C:\\ProgramData\\foo\\foo app|данные в ProgramData"),
            found.end());
}

TEST_F(LeftoverScanTest, TheGateRefusesWhatMustStay) {
  add_file("C:\\Program Files\\App\\app.exe");
  add_file("C:\\Windows\\Prefetch\\APP.EXE-1A2B3C4D.pf");
  // Gives the simulated drive an 8.3 alias, so that C:\PROGRA~1\App leads to a folder the gate
  // allows under its long name. The case below expects the alias to be refused all the same.
  write_text(machine() / "shortnames.json", R"({"C:\\PROGRA~1": "C:\\Program Files"})");
  // A link that looks like a program folder but leads into Windows. Its System32 path reads as
  // harmless text, so the gate has to resolve links to refuse it.
  fs::create_directory_symlink(machine() / "drives/C/Windows", machine() / "drives/C/Program Files/Junction");
  const std::string data = shell::app_data_dir();
  const LeftoverGate gate(data);
  struct Case {
    std::string path;
    bool allowed;
  };
  // Spelling matters as much as location. Letter case and one trailing backslash are tolerated,
  // but forward slashes, doubled separators, dot components, device prefixes and relative paths
  // are refused even where they lead to the allowed App folder. A path that does not exist can
  // pass, as "App\missing\x" shows. Shared roots such as Documents are refused while a program
  // folder inside them is allowed. Windows drops trailing dots and spaces from names, so
  // "C:\Windows." means C:\Windows.
  const std::vector<Case> cases = {
      {"C:\\Program Files\\App", true},
      {"c:\\program files\\app\\", true},
      {"C:\\Windows\\Prefetch\\APP.EXE-1A2B3C4D.pf", true},
      {"C:\\Program Files", false},
      {"C:\\", false},
      {"C:\\Users", false},
      {"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs", false},
      {"C:\\Users\\user\\Desktop", false},
      {"C:\\Windows", false},
      {"C:\\Windows\\System32\\drivers", false},
      {data, false},
      {data + "\\icons", false},
      {data + "-old", false},
      {"C:\\Program Files\\Common Files", false},
      {"C:\\Program Files\\App\\..", false},
      {"C:/Program Files/App", false},
      {"C:\\PROGRA~1\\App", false},
      {"\\\\?\\C:\\Program Files\\App", false},
      {"C:\\Program Files\\Junction\\System32", false},
      {"C:\\Program Files\\App\\missing\\.\\x", false},
      {"C:\\Program Files\\App\\missing\\x", true},
      // Windows' aliases of a folder, and what does not canonicalise.
      {"C:\\Windows.", false},
      {"C:\\Windows ", false},
      {"C:\\Windows. .\\System32", false},
      {"C:\\Program Files.", false},
      {"C:\\Program Files\\App.", false},
      {"\\??\\C:\\Program Files\\App", false},
      {"C:\\Program Files\\\\App", false},
      {"", false},
      {"C:", false},
      {"Program Files\\App", false},
      {(machine() / "drives/C/Program Files/App").string(), false},
      // The user's and Windows' own folders.
      {"C:\\Users\\user\\Documents", false},
      {"C:\\Users\\user\\NTUSER.DAT", false},
      {"C:\\Users\\Default", false},
      {"C:\\Users\\Public\\Documents", false},
      {"C:\\ProgramData\\Microsoft", false},
      {"C:\\Program Files (x86)\\Common Files", false},
      {"E:\\", false},
      {"C:\\Users\\user\\Documents\\App", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(gate.allows_file(c.path), c.allowed);
  }
}

TEST_F(LeftoverScanTest, UninstallThenScanThroughTheDispatcher) {
  register_programs_commands();
  leave_everything();
  // leave_everything already made this key; this call gets a handle to it for the values that
  // list_programs reads.
  auto key = entry(RegRoot::local_machine, RegView::bits64, "FooApp");
  ASSERT_TRUE(key.set_value("DisplayName", platform::reg_sz("Foo App 2.0 (x64)")));
  ASSERT_TRUE(key.set_value("UninstallString", platform::reg_sz("\"C:\\Program Files\\Foo App\\unins000.exe\" /S")));
  ASSERT_TRUE(key.set_value("InstallLocation", platform::reg_sz("C:\\Program Files\\Foo App")));
  ASSERT_TRUE(key.set_value("Publisher", platform::reg_sz("Foo, Inc.")));
  // The uninstaller removes its own registry entry and the install folder. Those are the two rows
  // of the full scan that no longer appear afterwards.
  add_uninstaller("C:\\Program Files\\Foo App\\unins000.exe",
                  {{"removeKeys", {"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\FooApp"}},
                   {"removePaths", {"C:\\Program Files\\Foo App"}}});
  auto list = shell::invoke_command("list_programs", Json::object());
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 1u);
  Json program = (*list)[0];
  auto uninstalled = shell::invoke_command("uninstall_program", {{"program", program}});
  ASSERT_TRUE(uninstalled) << uninstalled.error();
  // The second element names the executables to hand on to the scan. fooapp.exe is there although
  // its folder is gone by now, and unins000.exe is left out.
  EXPECT_EQ(*uninstalled, Json::parse(R"([0, ["fooapp.exe"]])"));
  auto scan = shell::invoke_command("scan_leftovers", {{"program", program}, {"exes", (*uninstalled)[1]}});
  ASSERT_TRUE(scan) << scan.error();
  std::vector<std::string> kinds;
  for (const Json& item : *scan) {
    EXPECT_EQ(item["checked"], item["kind"] != "service");
    kinds.push_back(item["kind"].get<std::string>());
  }
  // Sixteen kinds, against eighteen rows in the direct scan: the install folder and the uninstall
  // entry are gone, and the rest keeps its order.
  EXPECT_EQ(kinds, (std::vector<std::string>{"folder", "folder", "folder", "file", "file", "regkey", "regkey", "regkey",
                                             "regkey", "regvalue", "regvalue", "regvalue", "file", "service", "task", "task"}));
  // Comparing the compact text also fixes the order of the JSON fields.
  EXPECT_EQ(core::to_compact((*scan)[0]),
            R"({"kind":"folder","path":"C:\\ProgramData\\foo\\foo app","what":"данные в ProgramData","checked":true})");
}

TEST_F(LeftoverScanTest, OnTheDesktopOnlyShortcutsAreOfferedAndTheUsersOwnFilesStay) {
  register_programs_commands();
  const std::string desktop = "C:\\Users\\user\\Desktop\\", shared = "C:\\Users\\Public\\Desktop\\";
  const std::string start_menu = "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\";
  struct Case {
    std::string file;  // a file to plant; an entry is its first component below `folder`
    std::string folder;
    bool offered;
  } cases[] = {
      {"Backup.lnk", desktop, true},
      {"Backup Restore.url", desktop, true},
      {"backup.URL", shared, true},
      {"Backup 2024\\tax-return.pdf", desktop, false},
      {"Backup plan.docx", desktop, false},
      {"Backup Tools.lnk\\inside.txt", desktop, false},  // a folder named like a shortcut
      {"Backup", desktop, false},                    // a file without an extension
      {"Backup for the family.docx", shared, false},
      {"Backup Tools\\Backup.lnk", start_menu, true},  // the Start menu keeps whole entries
      {"Backup Help.chm", start_menu, true},
  };
  // The text "mine" stands for user data; what matters later is whether the file still exists.
  for (const Case& c : cases) add_file(c.folder + c.file, "mine");
  add_file("C:\\Program Files\\Backup\\backup.exe");
  Program backup = foo_app();
  backup.name = "Backup";
  backup.publisher = "";
  backup.install_location = "C:\\Program Files\\Backup";
  Json program = program_json(backup);
  auto found = shell::invoke_command("scan_leftovers", {{"program", program}, {"exes", Json::array({"backup.exe"})}});
  ASSERT_TRUE(found) << found.error();
  // Hands the whole scan result to the cleaner, so a wrongly offered item would really be deleted
  // and show up in the existence check below.
  auto cleaned = shell::invoke_command("clean_leftovers", {{"program", program}, {"items", *found}});
  ASSERT_TRUE(cleaned) << cleaned.error();
  std::set<std::string> offered;
  for (const Json& item : *found) offered.insert(item["path"].get<std::string>());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder + c.file);
    // Reduces a planted file to the entry the scan would offer. "Backup 2024\tax-return.pdf"
    // becomes "Backup 2024"; without a backslash, find returns npos and the full name is kept.
    std::string entry = c.folder + c.file.substr(0, c.file.find('\\'));
    EXPECT_EQ(offered.contains(entry), c.offered);
    // A file must be gone exactly when its entry was offered. For "Backup Tools\Backup.lnk" in the
    // Start menu the offered entry is the folder, so the file inside goes with it.
    EXPECT_EQ(platform::path_exists(c.folder + c.file), !c.offered);
  }
  EXPECT_EQ((*cleaned)["failed"], Json::array());
}

TEST_F(LeftoverScanTest, TheListDropsTheSamePathOfTheSameKind) {
  const LeftoverGate gate("/nonexistent/data");
  LeftoverList list(gate);
  list.add_leftover("regkey", "HKCU\\SOFTWARE\\Foo", "a", true);
  // Same kind and same path apart from letter case, so it is dropped, and the first entry keeps
  // its text and its checked state. The next call uses the same path with another kind and
  // therefore stays.
  list.add_leftover("regkey", "hkcu\\software\\FOO", "b", false);
  list.add_leftover("regvalue", "HKCU\\SOFTWARE\\Foo", "c", true);
  EXPECT_EQ(rows(list.take()), (std::vector<std::string>{"regkey|HKCU\\SOFTWARE\\Foo|a", "regvalue|HKCU\\SOFTWARE\\Foo|c"}));
}

}  // namespace
}  // namespace quorvant::programs
