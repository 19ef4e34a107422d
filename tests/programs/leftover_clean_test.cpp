/*
 * Checks that cleaning leftovers backs up registry keys, services and tasks before deleting them,
 * moves files and folders to the Recycle Bin, and refuses items of the wrong shape. Most tests
 * build leftovers on the simulated machine, record them as offered for a program, run the clean,
 * and then inspect the result, the backup folder and the log of tool calls. Where nothing may
 * change, a digest of the machine is taken after the setup and compared after the clean. The last
 * tests close the loop: backups are imported again, and the whole path from uninstall to a second
 * scan runs through the commands.
 */
#include "programs/leftover_clean.h"

#include <filesystem>
#include <functional>
#include <sstream>

#include <gtest/gtest.h>

#include "core/json.h"
#include "core/path_text.h"
#include "core/sha256.h"
#include "machine/scheduled_tasks.h"
#include "machine/services.h"
#include "platform/fs.h"
#include "platform/machine.h"
#include "platform/process.h"
#include "programs/commands.h"
#include "programs/leftover_memory.h"
#include "programs/leftover_scan.h"
#include "programs_fixture.h"
#include "shell/command.h"
#include "shell/data_dir.h"
#include "shell/powershell.h"

namespace quorvant::programs {
namespace {

namespace fs = std::filesystem;
using platform::RegRoot;
using platform::RegView;

const std::string RUN_KEY = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";

// The third field, `what`, is "kind path", for example "service FooSvc". Failure messages begin
// with it, so the expected texts below are built from the same two parts.
Leftover item(const std::string& kind, const std::string& path, bool checked = true) {
  return {kind, path, kind + " " + path, checked};
}

Program app(const std::string& name = "Foo App") {
  Program p = record_for("HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\FooApp");
  p.name = name;
  return p;
}

// An ASSERT in a helper leaves only the helper: the test is marked failed but goes on running.
void set(RegRoot root, const std::string& key, const std::string& name, const std::string& data,
         RegView view = RegView::bits64) {
  auto k = platform::reg_create(root, key, view);
  ASSERT_TRUE(k);
  ASSERT_TRUE(k->set_value(name, platform::reg_sz(data)));
}

bool key_exists(RegRoot root, const std::string& key, RegView view = RegView::bits64) {
  return platform::reg_open(root, key, platform::RegAccess::read, view).has_value();
}

// Cleans `items` as if the last scan of `program` had offered them all.
CleanResult clean_offered(const Program& program, const std::vector<Leftover>& items) {
  // The offer is recorded before the clean and for the same program, so an item in these tests
  // cannot fail merely for never having been offered.
  remember_offered_leftovers(program, items);
  return clean_leftovers_body(program, items);
}

std::vector<std::string> files_in(const std::string& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(platform::host_path(folder))) out.push_back(e.path().filename().string());
  // A directory iterator gives entries in no fixed order; sorting lets the tests compare whole
  // lists, and the numbered backup names then come out in the order of their numbers.
  std::sort(out.begin(), out.end());
  return out;
}

class LeftoverCleanTest : public ProgramsTest {
 protected:
  void SetUp() override {
    ProgramsTest::SetUp();
    // Starts from an empty task list, so only the tasks a test adds can be found, backed up or
    // deleted.
    write_text(machine() / "tasks.json", R"({"tasks": []})");
  }
  // A service lives in two places: its registry key, which the backup exports, and its running
  // state, which is set separately. The key is written first.
  void add_service(const std::string& name, bool running) {
    auto key = platform::reg_create(RegRoot::local_machine, "SYSTEM\\CurrentControlSet\\Services\\" + name);
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->set_value("ImagePath", platform::reg_expand_sz("C:\\Program Files\\Foo App\\" + name + ".exe")));
    ASSERT_TRUE(key->set_value("Start", platform::reg_dword(2)));
    ASSERT_TRUE(winsim::set_service_running(name, running));
  }
  void add_task(const std::string& path) {
    winsim::put_scheduled_task({path, true, {{"C:\\Program Files\\Foo App\\fooapp.exe", "/refresh"}}});
  }
  // The log holds one JSON object per line. The command lines are returned in log order, which
  // lets a test check which tool ran before another.
  static std::vector<std::string> tool_calls() {
    std::vector<std::string> out;
    std::istringstream lines(platform::read_call_log());
    for (std::string line; std::getline(lines, line);) out.push_back(Json::parse(line)["commandLine"].get<std::string>());
    return out;
  }
  // Registry, services, tasks and drives of the machine, the backup folders aside.
  std::string machine_digest() {
    std::string all;
    for (const auto& e : fs::recursive_directory_iterator(machine())) {
      // Running a tool leaves traces such as the call log, so these are left out; otherwise a
      // clean that changed nothing would still alter the digest. For Temp only the folder's own
      // entry is skipped: a file left inside it still counts.
      std::string rel = fs::relative(e.path(), machine()).string();
      // The Windows folder's Temp holds the program's own private folders, made and removed by a call.
      if (rel == "calls.log" || rel.starts_with("exit-codes") || rel.ends_with(".lock") ||
          rel == "drives/C/Windows/Temp")
        continue;
      // A folder adds its name alone and a file its name and content, so an added or removed empty
      // folder changes the digest too.
      all += rel + "\n" + (e.is_regular_file() ? read_text(e.path()) : "") + "\n";
    }
    return core::sha256_hex(all);
  }
};

TEST_F(LeftoverCleanTest, PhasesBackUpInOrderThenRemove) {
  add_service("FooSvc", true);
  add_service("FooHelper", false);
  add_task("\\Foo\\Refresh");
  ASSERT_TRUE(platform::reg_create(RegRoot::current_user, "SOFTWARE\\Foo App\\Settings"));
  set(RegRoot::current_user, RUN_KEY, "Foo", "C:\\Program Files\\Foo App\\fooapp.exe");
  set(RegRoot::current_user, RUN_KEY, "Foo Tray", "C:\\Program Files\\Foo App\\fooapp.exe /tray");
  set(RegRoot::local_machine, RUN_KEY, "Foo", "C:\\Program Files\\Foo App\\fooapp.exe");
  // The items are mixed on purpose: the phases, not the caller, decide the order. FooSvc is
  // unchecked and still has to be removed, so the flag does not hold the cleaner back. The last
  // two entries are a kind that does not exist and a value path without |name.
  std::vector<Leftover> items = {
      item("regvalue", "HKCU\\" + RUN_KEY + "|Foo"),     item("task", "\\Foo\\Refresh"),
      item("regkey", "HKCU\\SOFTWARE\\Foo App"),     item("service", "FooSvc", false),
      item("regvalue", "HKCU\\" + RUN_KEY + "|Foo Tray"), item("service", "FooHelper"),
      item("regvalue", "HKLM\\" + RUN_KEY + "|Foo"),     item("shortcut", "C:\\x"),
      item("regvalue", "HKCU\\" + RUN_KEY),
  };
  CleanResult result = clean_offered(app(), items);
  // Seven is two services, one task, one key and three values.
  EXPECT_EQ(result.removed, 7u);
  // Failures come in phase order, not in the order given: the shortcut stood before the bad value
  // path in the list but is reported after it.
  EXPECT_EQ(result.failed, (std::vector<std::string>{"regvalue HKCU\\" + RUN_KEY + " — в пути нет имени значения реестра",
                                                     "shortcut C:\\x — неизвестный вид остатка"}));
  // Seven removals need only six backup files, because values of one key share an export: Foo and
  // Foo Tray under HKCU go into 05_values.reg, and the HKLM value into 06_values.reg.
  EXPECT_EQ(files_in(result.backup), (std::vector<std::string>{"01_service.reg", "02_service.reg", "03_task.xml",
                                                               "04_key.reg", "05_values.reg", "06_values.reg",
                                                               "README.txt"}));
  EXPECT_FALSE(winsim::find_service("FooSvc"));
  EXPECT_FALSE(winsim::find_scheduled_task("\\Foo\\Refresh"));
  EXPECT_FALSE(key_exists(RegRoot::current_user, "SOFTWARE\\Foo App"));
  // Only the values go. The Run key has to survive, or opening it here would fail.
  EXPECT_FALSE(platform::reg_open(RegRoot::current_user, RUN_KEY)->value("Foo"));
  EXPECT_FALSE(platform::reg_open(RegRoot::current_user, RUN_KEY)->value("Foo Tray"));
  EXPECT_NE(read_text(platform::host_path(core::join_path(result.backup, "03_task.xml"))).find("fooapp.exe"),
            std::string::npos);
  // The running service was stopped before it was deleted.
  auto calls = tool_calls();
  // Gives the position of a command line in the log. A line that is absent gives the size of the
  // list, so a stop that never ran cannot come before the delete.
  auto at = [&](const std::string& text) { return std::find(calls.begin(), calls.end(), text) - calls.begin(); };
  EXPECT_LT(at("sc.exe stop FooSvc"), at("sc.exe delete FooSvc"));
}

TEST_F(LeftoverCleanTest, AnEmptyListRunsNothingAndStillWritesTheReadme) {
  // Calls the cleaner directly, without recording an offer, since there is no item to offer.
  CleanResult result = clean_leftovers_body(app("Foo: App/2"), {});
  EXPECT_EQ(result.removed, 0u);
  EXPECT_TRUE(result.failed.empty());
  EXPECT_TRUE(tool_calls().empty());
  EXPECT_TRUE(result.backup.ends_with("_uninstall_Foo__App_2"));
  EXPECT_EQ(files_in(result.backup), std::vector<std::string>{"README.txt"});
  EXPECT_EQ(read_text(platform::host_path(core::join_path(result.backup, "README.txt"))),
            "Остатки программы «Foo: App/2». Разделы реестра сохранены здесь (.reg — двойной щелчок вернёт), папки и "
            "файлы — в Корзине.\r\n");
  // The text is compared as a whole, which fixes the order of the keys as well as their values.
  // The path goes through Json so that its backslashes are escaped the same way.
  EXPECT_EQ(clean_result_json(result).dump(), R"({"removed":0,"failed":[],"backup":)" + Json(result.backup).dump() + "}");
}

TEST_F(LeftoverCleanTest, NothingIsDeletedWithoutItsBackup) {
  struct Case {
    std::string label;
    Leftover target;
    Json failures;
    bool block_folder;
  };
  // Each case breaks the backup at a different point: nothing to export, a failing export of a
  // service or a value's key, a failing task export, and a file sitting where the backup folder
  // has to be made.
  const std::vector<Case> cases = {
      {"missing key", item("regkey", "HKCU\\SOFTWARE\\Gone"), Json::array(), false},
      {"reg failing", item("service", "FooSvc"),
       Json::array({{{"tool", "reg.exe"}, {"contains", "export"}, {"exitCode", 1}}}), false},
      {"task xml failing", item("task", "\\Foo\\Refresh"),
       Json::array({{{"tool", "schtasks.exe"}, {"contains", "/xml"}, {"exitCode", 1}}}), false},
      {"backup folder blocked", item("regvalue", "HKCU\\" + RUN_KEY + "|Foo"), Json::array(), true},
      {"values of a failing export", item("regvalue", "HKCU\\" + RUN_KEY + "|Foo"),
       Json::array({{{"tool", "reg.exe"}, {"contains", "export"}, {"exitCode", 1}}}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    add_service("FooSvc", true);
    add_task("\\Foo\\Refresh");
    set(RegRoot::current_user, RUN_KEY, "Foo", "fooapp.exe");
    // Set in every round, even to an empty array, so that the failures of the previous case do not
    // carry over.
    set_machine_setting("toolFailures", c.failures);
    fs::path backups = platform::host_path(core::join_path(shell::app_data_dir(), "RegistryBackups"));
    fs::remove_all(backups);
    if (c.block_folder) write_text(backups, "a file where the folder goes");
    // Taken after the service, the task and the value are in place; taken earlier, it would differ
    // because of the setup itself.
    std::string before = machine_digest();
    CleanResult result = clean_offered(app(), {c.target});
    EXPECT_EQ(result.removed, 0u);
    // The failure is the bare `what` with no reason added, unlike the entries for a bad value path
    // or an unknown kind.
    EXPECT_EQ(result.failed, std::vector<std::string>{c.target.what});
    EXPECT_EQ(machine_digest(), before);
    fs::remove_all(backups);
  }
}

TEST_F(LeftoverCleanTest, KeysAreBackedUpAndDeletedInTheViewTheirPathNames) {
  // The 32-bit view of SOFTWARE\Foo\Foo App, written the way a 64-bit path names it. The cleaner
  // has to turn this spelling into /reg:32.
  const std::string key32 = "HKLM\\SOFTWARE\\WOW6432Node\\Foo\\Foo App";
  struct Case {
    std::string label;
    std::string path;
    std::function<void()> make;
    bool removed;
    std::string view;
  };
  // The first case puts a key of the same name in both views, to show that only the named one
  // goes. The third has the key in the 32-bit view alone while the path names the 64-bit one, so
  // it must fail rather than fall back.
  const std::vector<Case> cases = {
      {"64-bit path", "HKLM\\SOFTWARE\\Foo\\Foo App",
       [] {
         set(RegRoot::local_machine, "SOFTWARE\\Foo\\Foo App", "v", "64");
         set(RegRoot::local_machine, "SOFTWARE\\Foo\\Foo App", "v", "32", RegView::bits32);
       },
       true, "/reg:64"},
      {"WOW6432Node path", key32, [] { set(RegRoot::local_machine, "SOFTWARE\\Foo\\Foo App", "v", "32", RegView::bits32); },
       true, "/reg:32"},
      {"only in the other view", "HKLM\\SOFTWARE\\Bar\\Bar App",
       [] { set(RegRoot::local_machine, "SOFTWARE\\Bar\\Bar App", "v", "32", RegView::bits32); }, false, "/reg:64"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    (void)platform::reg_delete_tree(RegRoot::local_machine, "SOFTWARE\\Foo");
    (void)platform::reg_delete_tree(RegRoot::local_machine, "SOFTWARE\\Foo", RegView::bits32);
    (void)platform::reg_delete_tree(RegRoot::local_machine, "SOFTWARE\\Bar", RegView::bits32);
    c.make();
    // The call log grows through the whole test, so the count so far marks where this case's calls
    // begin.
    size_t calls_before = calls_of("reg.exe").size();
    CleanResult result = clean_offered(app(), {item("regkey", c.path)});
    EXPECT_EQ(result.removed, c.removed ? 1u : 0u);
    auto calls = calls_of("reg.exe");
    std::vector<std::string> made(calls.begin() + static_cast<long>(calls_before), calls.end());
    ASSERT_FALSE(made.empty());
    // A successful removal is an export followed by a delete, two calls. When the export fails,
    // the delete is not tried, which leaves one.
    EXPECT_EQ(made.size(), c.removed ? 2u : 1u);  // one export and one delete at most, never a retry
    for (const std::string& call : made) EXPECT_TRUE(call.ends_with(c.view)) << call;
    if (c.label == "64-bit path") {
      EXPECT_FALSE(key_exists(RegRoot::local_machine, "SOFTWARE\\Foo\\Foo App"));
      // The 32-bit twin of the deleted key must still be there.
      EXPECT_TRUE(key_exists(RegRoot::local_machine, "SOFTWARE\\Foo\\Foo App", RegView::bits32));
    }
    if (c.label == "only in the other view") {
      EXPECT_TRUE(key_exists(RegRoot::local_machine, "SOFTWARE\\Bar\\Bar App", RegView::bits32));
    }
  }
}

TEST_F(LeftoverCleanTest, ItemsOfForeignShapesAreRefusedUntouched) {
  add_service("RpcSs", false);
  add_file("C:\\Program Files\\App\\a.txt");
  const std::string data = shell::app_data_dir();
  // The gate is built with the program's data folder, which is also among the refused items below:
  // a clean must not bin the folder that holds its own backups.
  const LeftoverGate gate(data);
  // Some entries differ only slightly from accepted ones. HKLM\SOFTWARE\Foo\Bar\Baz is one level
  // deeper than the allowed Foo\Bar, and WOW6432Node is refused under HKCU though accepted under
  // HKLM. RpcSs appears in three spellings because service names ignore case.
  const std::vector<Leftover> items = {
      item("regkey", "HKLM\\SOFTWARE\\Classes"),
      item("regkey", "HKLM\\SYSTEM\\CurrentControlSet"),
      item("regkey", "HKCU\\SOFTWARE\\WOW6432Node\\Foo"),
      item("regkey", "HKLM\\SOFTWARE\\Foo\\Bar\\Baz"),
      item("folder", "C:\\Windows"),
      item("folder", "C:\\Program Files\\App\\.."),
      item("folder", data),
      item("service", "RpcSs"),
      item("service", "rpcss"),
      item("service", "RPCSS"),
      item("service", "Foo\\Bar"),
      item("regvalue", "HKCU\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies|x"),
      item("task", "Foo"),
      // A tool reads a path only up to its NUL: each of these would name something else.
      item("folder", "C:\\Program Files\\App" + NUL + "x"),
      item("file", "C:\\Program Files\\App\\a.txt\x01"),
      item("file", "C:\\Program Files\\App\\a?.txt"),
      item("service", "RpcSs" + NUL + "x"),
      item("service", "FooSvc\t"),
      item("task", "\\Microsoft\\Windows\\Defrag\\ScheduledDefrag" + NUL),
      item("regkey", "HKLM\\SOFTWARE\\Foo" + NUL + "\\Bar"),
      item("regkey", "HKCU\\SOFTWARE\\Foo\x7f"),
      item("regvalue", "HKCU\\" + RUN_KEY + "|SecurityHealth" + NUL + "x"),
      item("regvalue", "HKCU\\" + RUN_KEY + "|Foo\xC2\x85"),
  };
  std::string before = machine_digest();
  CleanResult result = clean_offered(app(), items);
  EXPECT_EQ(result.removed, 0u);
  EXPECT_EQ(result.failed.size(), items.size());
  EXPECT_EQ(machine_digest(), before);
  // Refusal has to come before any tool is started; an unchanged machine alone would not show
  // that.
  EXPECT_TRUE(tool_calls().empty());
  // The gate is also asked directly, so each item is shown to be refused by its shape and not by a
  // later step that happened to fail.
  for (const Leftover& i : items) {
    SCOPED_TRACE(i.path);
    EXPECT_FALSE(cleanable(i, gate));
  }
  // The counterpart to the list above: these shapes must pass, or a gate that refused everything
  // would satisfy the test.
  for (const Leftover& ok : {item("regkey", "HKLM\\SOFTWARE\\Foo\\Bar"), item("regkey", "HKLM\\SOFTWARE\\WOW6432Node\\Foo"),
                             item("regkey", "HKCU\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\X"),
                             item("regkey", "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\x.exe"),
                             item("regvalue", "HKCU\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\UserAssist\\"
                                              "{G}\\Count|x"),
                             item("service", "FooSvc"), item("task", "\\Foo")}) {
    SCOPED_TRACE(ok.path);
    EXPECT_TRUE(cleanable(ok, gate));
  }
}

TEST_F(LeftoverCleanTest, FilesAndFoldersGoToTheRecycleBin) {
  // PowerShell reads all five as a single quote: the ASCII apostrophe and U+2018 to U+201B, given
  // here as UTF-8 bytes. Each of them would end a quoted literal if it were not escaped.
  const std::vector<std::string> quotes = {"'", "\xE2\x80\x98", "\xE2\x80\x99", "\xE2\x80\x9A", "\xE2\x80\x9B"};
  std::vector<Leftover> items;
  add_file("C:\\Users\\user\\AppData\\Roaming\\Фу Апп\\settings.json", "{}");
  items.push_back(item("folder", "C:\\Users\\user\\AppData\\Roaming\\Фу Апп"));
  for (size_t i = 0; i < quotes.size(); ++i) {
    // A name Windows allows (no colon, no backslash) that would close the quote and run a command.
    std::string path = "C:\\Users\\user\\Desktop\\App " + quotes[i] + ";Remove-Item -Recurse $HOME;" + quotes[i] + ".lnk";
    add_file(path, "link");
    items.push_back(item("file", path));
  }
  // This file is never created. A leftover that is already gone counts as removed, not as failed.
  items.push_back(item("file", "C:\\Users\\user\\Desktop\\Already gone.lnk"));
  add_file("C:\\ProgramData\\Foo\\locked.txt");
  add_file("C:\\ProgramData\\Foo\\denied.txt");
  set_machine_setting("unmovablePaths", Json::array({"C:\\ProgramData\\Foo\\locked.txt"}));
  set_machine_setting("deniedPaths", Json::array({"C:\\ProgramData\\Foo\\denied.txt"}));
  items.push_back(item("file", "C:\\ProgramData\\Foo\\locked.txt"));
  items.push_back(item("file", "C:\\ProgramData\\Foo\\denied.txt"));
  CleanResult result = clean_offered(app(), items);
  // Of nine items, the locked and the denied file fail, which leaves seven; the one already gone
  // is among them.
  EXPECT_EQ(result.removed, items.size() - 2);
  EXPECT_EQ(result.failed, (std::vector<std::string>{"file C:\\ProgramData\\Foo\\locked.txt: C:\\ProgramData\\Foo\\locked.txt",
                                                     "file C:\\ProgramData\\Foo\\denied.txt: C:\\ProgramData\\Foo\\denied.txt"}));
  Json bin = Json::parse(read_text(machine() / "recycle.json"));
  std::vector<std::string> originals;
  for (const Json& entry : bin["items"]) originals.push_back(entry["original"].get<std::string>());
  // Skips the last three items: the one already gone never reached the bin, and the other two
  // stayed where they were. That leaves the folder and the five quoted names, indexes 0 to 5.
  for (size_t i = 0; i + 3 < items.size(); ++i) {
    SCOPED_TRACE(items[i].path);
    EXPECT_NE(std::find(originals.begin(), originals.end(), items[i].path), originals.end());
    EXPECT_FALSE(platform::path_exists(items[i].path));
  }
  // The script is a working file, so the backup folder must not keep it once the clean is over.
  EXPECT_FALSE(fs::exists(platform::host_path(core::join_path(result.backup, "recycle.ps1"))));
}

TEST_F(LeftoverCleanTest, TheStandInRefusesARecycleScriptWithALineOutOfTemplate) {
  add_file("C:\\ProgramData\\Foo\\a.txt");
  const std::string q = "'C:\\ProgramData\\Foo\\a.txt'";
  // One line handles one path: a folder, else a file, else nothing, and then OK. A missing path
  // therefore reports OK as well. The path stands in it six times, and the last one is in the ERR
  // answer.
  const std::string good = "try { if (Test-Path -LiteralPath " + q +
                           " -PathType Container) { [Microsoft.VisualBasic.FileIO.FileSystem]::DeleteDirectory(" + q +
                           ",'OnlyErrorDialogs','SendToRecycleBin') } elseif (Test-Path -LiteralPath " + q +
                           ") { [Microsoft.VisualBasic.FileIO.FileSystem]::DeleteFile(" + q +
                           ",'OnlyErrorDialogs','SendToRecycleBin') }; 'OK|'+" + q + " } catch { 'ERR|'+" + q + " }\n";
  const std::string head = "Add-Type -AssemblyName Microsoft.VisualBasic; $ErrorActionPreference='Stop'\n";
  std::string other = good;
  // rfind picks the sixth literal, the one in the ERR answer, so the deletion itself still names
  // the right file. The line must be refused even though only its report differs.
  other.replace(other.rfind(q), q.size(), "'C:\\Windows'");  // the last literal differs
  const std::string script = (local_app_data() / "recycle.ps1").string();  // the data folder the program lends
  for (const std::string& text : {head + good + "Remove-Item C:\\keep\n", head + other}) {
    std::string out;
    auto code = shell::run_powershell_file(script, text, &out);
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 1);
    // In the first script the good line comes before the foreign one, so the file surviving shows
    // that the script is checked as a whole before any of it runs.
    EXPECT_TRUE(platform::path_exists("C:\\ProgramData\\Foo\\a.txt"));
  }
  std::string out;
  // The same template without changes runs and deletes the file, so the two refusals above are due
  // to the altered lines and not to the setup.
  ASSERT_EQ(shell::run_powershell_file(script, head + good, &out).value_or(-1), 0);
  EXPECT_EQ(out, "OK|C:\\ProgramData\\Foo\\a.txt\r\n");
  EXPECT_FALSE(platform::path_exists("C:\\ProgramData\\Foo\\a.txt"));
}

TEST_F(LeftoverCleanTest, SafeNamesAndOneFolderPerCall) {
  struct Case {
    std::string name, safe;
  };
  // Each character that is not kept becomes one underscore: in "Foo: App/2" the colon and the
  // space give two and the slash gives one. The length is cut from 41 to 40, and Cyrillic letters
  // stay, so letters are not judged by ASCII alone.
  const std::vector<Case> cases = {
      {"Foo: App/2", "Foo__App_2"},
      {std::string(41, 'a'), std::string(40, 'a')},
      {"Архиватор «Вектор» 5", "Архиватор__Вектор__5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(backup_safe_name(c.name), c.safe);
  }
  // One moment is passed to both calls, so both ask for the same folder name and the second has to
  // step aside with "-2". The suffix follows the 40 letters and does not eat into them.
  auto now = std::chrono::system_clock::now();
  CleanResult one = clean_leftovers_body(app(std::string(41, 'a')), {}, now);
  CleanResult two = clean_leftovers_body(app(std::string(41, 'a')), {}, now);
  EXPECT_NE(one.backup, two.backup);
  EXPECT_TRUE(two.backup.ends_with(std::string(40, 'a') + "-2"));
  // The README keeps the full 41 letters; only the folder name is shortened.
  EXPECT_NE(read_text(platform::host_path(core::join_path(one.backup, "README.txt"))).find(std::string(41, 'a')),
            std::string::npos);
}

TEST_F(LeftoverCleanTest, TheBackupFilesBringEverythingBack) {
  add_service("FooSvc", false);
  ASSERT_TRUE(platform::reg_create(RegRoot::current_user, "SOFTWARE\\Foo App\\Deep"));
  set(RegRoot::current_user, "SOFTWARE\\Foo App", "Mode", "dark");
  set(RegRoot::local_machine, "SOFTWARE\\Foo\\Foo App", "Bits", "32", RegView::bits32);
  set(RegRoot::current_user, RUN_KEY, "Other", "other.exe");
  set(RegRoot::current_user, RUN_KEY, "Foo", "fooapp.exe");
  // Reads a key with its subkeys and values as export text, so one string comparison covers the
  // whole tree. The same file is reused each time, which /y allows.
  auto export_of = [this](const std::string& key, const std::string& view) {
    std::string file = (local_app_data() / "export.reg").string();
    EXPECT_TRUE(run_quiet("reg.exe", {"export", key, file, "/y", view}));
    return read_text(file);
  };
  // The third key is the one the clean names through WOW6432Node; here it has its plain path with
  // /reg:32. The Run key also holds the value Other, so its export shows that a neighbour is left
  // as it was.
  const std::vector<std::pair<std::string, std::string>> keys = {
      {"HKLM\\SYSTEM\\CurrentControlSet\\Services\\FooSvc", "/reg:64"}, {"HKCU\\SOFTWARE\\Foo App", "/reg:64"},
      {"HKLM\\SOFTWARE\\Foo\\Foo App", "/reg:32"}, {"HKCU\\" + RUN_KEY, "/reg:64"}};
  std::vector<std::string> before;
  for (const auto& [key, view] : keys) before.push_back(export_of(key, view));
  CleanResult result = clean_offered(
      app(), {item("service", "FooSvc"), item("regkey", "HKCU\\SOFTWARE\\Foo App"),
              item("regkey", "HKLM\\SOFTWARE\\WOW6432Node\\Foo\\Foo App"), item("regvalue", "HKCU\\" + RUN_KEY + "|Foo")});
  ASSERT_EQ(result.removed, 4u);
  EXPECT_FALSE(key_exists(RegRoot::local_machine, "SOFTWARE\\Foo\\Foo App", RegView::bits32));
  // Only the .reg files can be imported, and the README is passed over. The names are sorted, so
  // they go back in the order in which they were saved.
  for (const std::string& file : files_in(result.backup)) {
    if (file.ends_with(".reg")) {
      EXPECT_TRUE(run_quiet("reg.exe", {"import", core::join_path(result.backup, file)})) << file;
    }
  }
  for (size_t i = 0; i < keys.size(); ++i) {
    SCOPED_TRACE(keys[i].first);
    // Equal text means that the keys, the empty subkey Deep and the values are all back, in the
    // same view as before.
    EXPECT_EQ(export_of(keys[i].first, keys[i].second), before[i]);
  }
}

TEST_F(LeftoverCleanTest, UninstallScanCleanAndScanAgain) {
  register_programs_commands();
  auto key = entry(RegRoot::local_machine, RegView::bits64, "FooApp");
  ASSERT_TRUE(key.set_value("DisplayName", platform::reg_sz("Foo App")));
  ASSERT_TRUE(key.set_value("UninstallString", platform::reg_sz("\"C:\\Program Files\\Foo App\\unins000.exe\" /S")));
  ASSERT_TRUE(key.set_value("InstallLocation", platform::reg_sz("C:\\Program Files\\Foo App")));
  // The uninstaller removes nothing but its own registry entry, so everything created below stays
  // behind for the scan to find.
  add_uninstaller("C:\\Program Files\\Foo App\\unins000.exe",
                  {{"removeKeys", {"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\FooApp"}}});
  add_file("C:\\Program Files\\Foo App\\fooapp.exe");
  add_file("C:\\Users\\user\\AppData\\Roaming\\Foo App\\settings.json");
  add_file("C:\\Users\\user\\Desktop\\Foo App.lnk");
  ASSERT_TRUE(platform::reg_create(RegRoot::current_user, "SOFTWARE\\Foo App"));
  set(RegRoot::current_user, RUN_KEY, "Foo", "\"C:\\Program Files\\Foo App\\fooapp.exe\" /tray");
  add_file("C:\\Windows\\Prefetch\\FOOAPP.EXE-1A2B3C4D.pf");
  add_service("FooSvc", true);
  add_task("\\Foo App Nightly");
  auto list = shell::invoke_command("list_programs", Json::object());
  // The size is read only when the call succeeded. Exactly one program is expected, so the first
  // entry is the one under test.
  ASSERT_TRUE(list && list->size() == 1u);
  Json program = (*list)[0];
  auto uninstalled = shell::invoke_command("uninstall_program", {{"program", program}});
  ASSERT_TRUE(uninstalled) << uninstalled.error();
  // The second element of the uninstall reply holds the executable names. The scan needs them from
  // there, because by now the program's entry is gone.
  auto scan = shell::invoke_command("scan_leftovers", {{"program", program}, {"exes", (*uninstalled)[1]}});
  ASSERT_TRUE(scan) << scan.error();
  Json chosen = Json::array();
  for (const Json& i : *scan)
    if (i["checked"].get<bool>()) chosen.push_back(i);
  // At least one item must come unchecked, or the second scan below would have nothing left to
  // show.
  ASSERT_LT(chosen.size(), scan->size());
  auto cleaned = shell::invoke_command("clean_leftovers", {{"program", program}, {"items", chosen}});
  ASSERT_TRUE(cleaned) << cleaned.error();
  EXPECT_EQ((*cleaned)["removed"], chosen.size());
  EXPECT_EQ((*cleaned)["failed"], Json::array());
  auto again = shell::invoke_command("scan_leftovers", {{"program", program}, {"exes", (*uninstalled)[1]}});
  ASSERT_TRUE(again) << again.error();
  // Everything that was checked is gone. The service stays because the scan offers it unchecked
  // and it was therefore not among the chosen items.
  ASSERT_EQ(again->size(), 1u) << again->dump();
  EXPECT_EQ((*again)[0]["kind"], "service");
  EXPECT_EQ((*again)[0]["path"], "FooSvc");
}

}  // namespace
}  // namespace quorvant::programs
