// Leftover scanning and cleaning on a PC that holds other programs alike the one uninstalled: other
// versions of its family, a plug-in in its vendor's folder, a longer name, executables another
// process planted in its folder. On the default machine, through the dispatcher: nothing of the
// other programs is offered or removed, and what is the program's own still is.
#include <algorithm>
#include <filesystem>
#include <optional>

#include <gtest/gtest.h>

#include "core/json.h"
#include "machine/scheduled_tasks.h"
#include "machine/services.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/machine.h"
#include "platform/registry.h"
#include "platform/winsim/pe_writer.h"
#include "platform/winsim/shortcut_file.h"
#include "programs/program_list.h"
#include "programs_fixture.h"

namespace quorvant::programs {
namespace {

namespace fs = std::filesystem;
using platform::RegRoot;
using platform::RegView;

// The folder constants end in a backslash, so a name is appended to them directly. They hold paths
// as the machine's programs see them; a test that writes a file passes them through
// platform::host_path first, while checks such as platform::is_regular_file take them as they are.
const std::string LOCAL_PROGRAMS = "C:\\Users\\user\\AppData\\Local\\Programs\\";
const std::string ROAMING = "C:\\Users\\user\\AppData\\Roaming\\";
const std::string USER_MENU = "C:\\Users\\user\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\";
const std::string COMMON_MENU = "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\";
const std::string DESKTOP = "C:\\Users\\user\\Desktop\\";
// Holds neither the hive nor a trailing backslash: registry calls take the root as a separate
// argument, and an item's path is spelled by putting "HKCU\\" before it and "|" with the value's
// name after it.
const std::string RUN_VALUES = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";

// A program as its setup leaves it: its files, an uninstaller beside them that removes the folder
// and the entry, and the entry in the Uninstall view of `root` and `view`.
struct Placed {
  RegRoot root;
  RegView view;
  // The last part of the entry's key. install() creates the key from it and entry_key() spells the
  // same key for the uninstaller, so both must build on this one field.
  std::string subkey;
  std::string name;
  std::string folder;
  // Must hold at least one name, since install() takes files.front() for the DisplayIcon.
  std::vector<std::string> files;  // below `folder`; the first is the entry's icon
  // When false, no InstallLocation value is written, and the entry points at the folder only
  // through its DisplayIcon and UninstallString.
  bool location = true;            // whether the entry names the folder as its InstallLocation
  // An empty publisher writes no Publisher value at all, rather than an empty one.
  std::string publisher = "";
};

// Spells the entry's key as one text, for a list that has no separate field for the registry view.
// A 32-bit entry therefore needs WOW6432Node in the path: the Zephyr plug-in gives
// HKLM\SOFTWARE\WOW6432Node\Microsoft\Windows\CurrentVersion\Uninstall\ZephyrPlugin. The result
// must name the key that install() creates through `view`, or the uninstaller would leave the
// entry behind. A root other than current_user is spelled HKLM.
std::string entry_key(const Placed& s) {
  std::string root = s.root == RegRoot::current_user ? "HKCU\\" : "HKLM\\";
  std::string view = s.view == RegView::bits32 ? "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall"
                                               : std::string(UNINSTALL_PATH);
  return root + view + "\\" + s.subkey;
}

// Adds to the base fixture a way to place whole programs that can really be uninstalled, so a test
// can ask afterwards whether a neighbour still works and not merely whether its files exist.
class LeftoverOwnersTest : public LeftoverSafetyTest {
 protected:
  // The user's Local folder on the machine's drive, as on Windows, so that per-user programs and
  // their data lie where the scan looks; the data directory stays lent to the tools.
  void SetUp() override {
    // The base fixture goes first because the two overrides below are laid over the environment it
    // prepares.
    LeftoverSafetyTest::SetUp();
    // This is the same Local folder that LOCAL_PROGRAMS is spelled from, so programs placed there
    // lie under the folder the environment names.
    local_.emplace("LOCALAPPDATA", "C:\\Users\\user\\AppData\\Local");
    data_.emplace("QUORVANT_DATA", local_app_data().c_str());
  }
  // Undoes SetUp in reverse: the overrides end before the base fixture takes down what they were
  // laid over.
  void TearDown() override {
    data_.reset();
    local_.reset();
    LeftoverSafetyTest::TearDown();
  }

  // Can be called again for the same program: files are written over, and the entry and the
  // uninstaller's record are set anew. The tests rely on this to bring a program back after
  // uninstalling it. A failed ASSERT here leaves only this function, and the calling test goes on.
  void install(const Placed& s) {
    for (const std::string& file : s.files)
      write_text(platform::host_path(s.folder + "\\" + file), pe::make_executable(pe::VersionResource{{{"ProductName", s.name}}}));
    const std::string uninstaller = s.folder + "\\uninstall.exe";
    // The version resource marks this executable as an uninstaller; what it removes when run is
    // not in the file but in uninstallers.json, under its path.
    write_text(platform::host_path(uninstaller), pe::make_executable(pe::VersionResource{{{"WinsimRole", "uninstaller"}}}));
    // The list is read, extended and written back whole, so the records of programs placed earlier
    // are kept. Writing only the new record would leave their uninstallers with nothing to do.
    Json all = Json::parse(read_text(machine() / "uninstallers.json"));
    // The folder is removed as a whole, together with files a test added to it later. Data in
    // Roaming, shortcuts, tasks and values are not listed, so they stay behind for the scan to
    // find.
    all[uninstaller] = {{"removeKeys", {entry_key(s)}}, {"removePaths", {s.folder}}};
    write_text(machine() / "uninstallers.json", all.dump());
    auto key = platform::reg_create(s.root, std::string(UNINSTALL_PATH) + "\\" + s.subkey, s.view);
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->set_value("DisplayName", platform::reg_sz(s.name)));
    // The path is quoted because several of the folders contain spaces, such as "Zephyr App".
    ASSERT_TRUE(key->set_value("UninstallString", platform::reg_sz("\"" + uninstaller + "\"")));
    // The ",0" is the icon's index after the file, as in ...\Pyrite311\pyrite.exe,0; a reader of
    // the value has to cut it off to get the executable.
    ASSERT_TRUE(key->set_value("DisplayIcon", platform::reg_sz(s.folder + "\\" + s.files.front() + ",0")));
    if (!s.publisher.empty()) {
      ASSERT_TRUE(key->set_value("Publisher", platform::reg_sz(s.publisher)));
    }
    if (s.location) {
      ASSERT_TRUE(key->set_value("InstallLocation", platform::reg_sz(s.folder)));
    }
  }
  // Uninstalls the program named `name` through the page's commands, then cleans everything the
  // scan offered, services too; the scan's items.
  Json uninstall_and_clean(const std::string& name) {
    // The program's record is read before the uninstaller runs, because the uninstaller deletes
    // the entry it comes from. The scan and the clean then go on using this copy.
    Json program = installed(name);
    Json answer = call("uninstall_program", {{"program", program}});
    // The answer holds the exit code first and then the executables' names, which the scan needs
    // since the folder is gone by then. EXPECT is used because a gtest ASSERT cannot stand in a
    // function that returns a value.
    EXPECT_EQ(answer[0], 0) << name;
    return scan_and_clean(program, answer[1]);
  }
  // The uninstaller's exit code for the program named `name` (9009: cmd.exe found no uninstaller).
  int uninstall_exit_code(const std::string& name) { return call("uninstall_program", {{"program", installed(name)}})[0]; }
  void shortcut(const std::string& path, const std::string& target) {
    write_text(platform::host_path(path), platform::shortcut_bytes({target, "", target + ",0"}));
  }

 private:
  std::optional<testing::ScopedEnv> local_, data_;
};

// Compares the whole path, letter case included, so the caller must spell it as the scan does. The
// folder created as Roaming\Zephyr, for instance, is looked for as Roaming\zephyr.
bool offered(const Json& items, const std::string& kind, const std::string& path) {
  std::vector<std::string> paths = paths_of(items, kind);
  return std::find(paths.begin(), paths.end(), path) != paths.end();
}

// False both when the key cannot be opened and when it lacks the value, so a clean that took the
// whole key shows up as a lost value too.
bool value_present(RegRoot root, const std::string& key, const std::string& name) {
  auto k = platform::reg_open(root, key);
  return k && k->value(name).has_value();
}

// Two versions and a launcher share a parent folder, a Roaming folder and a registry key, and
// their names begin with the same word. Each version is uninstalled in turn, so the result cannot
// depend on which of them is the newer.
TEST_F(LeftoverOwnersTest, AnotherVersionOfTheSameFamilyIsAnotherProgram) {
  const std::string family = LOCAL_PROGRAMS + "Pyrite\\";
  // The last argument leaves out InstallLocation, here and for the other two programs, so their
  // folders have to be worked out from the rest of the entry.
  const Placed v311{RegRoot::current_user, RegView::bits64, "{P311}", "Pyrite 3.11.5 (64-bit)", family + "Pyrite311",
                   {"pyrite.exe", "pyritew.exe"}, false};
  const Placed v312{RegRoot::current_user, RegView::bits64, "{P312}", "Pyrite 3.12.0 (64-bit)", family + "Pyrite312",
                   {"pyrite.exe", "pyritew.exe"}, false};
  const Placed launcher{RegRoot::current_user, RegView::bits64, "{PLAUNCH}", "Pyrite Launcher", family + "Launcher",
                       {"pyl.exe"}, false};
  struct Case {
    // The references point at the Placed objects above, which outlive the list of cases.
    const Placed& uninstalled;
    const Placed& kept;
    std::string kept_version;  // "3.11": its Start-menu folder and keys
    std::string kept_folder;   // its folder's name
  };
  const std::vector<Case> cases = {{v312, v311, "3.11", "Pyrite311"}, {v311, v312, "3.12", "Pyrite312"}};
  for (const Case& c : cases) {
    SCOPED_TRACE("uninstalling " + c.uninstalled.name);
    // The second pass must not see what the first left behind: the kept version's site-packages
    // and its registry keys outlive its uninstaller, which removes only the program's folder and
    // entry.
    fs::remove_all(platform::host_path(family));
    fs::remove_all(platform::host_path(ROAMING + "Pyrite"));
    (void)platform::reg_delete_tree(RegRoot::current_user, "SOFTWARE\\Pyrite");
    for (const Placed* s : {&v311, &v312, &launcher}) {
      install(*s);
      std::string version = s == &v311 ? "3.11" : s == &v312 ? "3.12" : "";
      if (version.empty()) continue;
      // `family` ends in a backslash, so cutting off its length leaves the bare folder name:
      // ...\Pyrite\Pyrite311 gives Pyrite311. The launcher has no version and is skipped before
      // this step.
      std::string folder = s->folder.substr(family.size());
      write_text(platform::host_path(ROAMING + "Pyrite\\" + folder + "\\site-packages\\keep.txt"), "keep");
      shortcut(USER_MENU + "Pyrite " + version + "\\Pyrite " + version + " (64-bit).lnk", s->folder + "\\pyrite.exe");
      // The empty value name stands for the key's default value. For 3.11 the key is
      // SOFTWARE\Pyrite\PyriteCore\3.11\InstallPath, beside that of 3.12 under a shared parent, so
      // removing the parent would take both.
      set_reg_value(RegRoot::current_user, "SOFTWARE\\Pyrite\\PyriteCore\\" + version + "\\InstallPath", "",
                    platform::reg_sz(s->folder));
    }

    Json found = uninstall_and_clean(c.uninstalled.name);
    for (const Json& item : found) EXPECT_EQ(item["path"].get<std::string>().find("Launcher"), std::string::npos) << item.dump();
    // The uninstaller that ran deletes only its own folder, so a loss here or in the checks below
    // comes from the clean.
    EXPECT_TRUE(platform::is_regular_file(c.kept.folder + "\\pyrite.exe")) << found.dump();
    EXPECT_TRUE(platform::is_regular_file(launcher.folder + "\\pyl.exe"));
    EXPECT_TRUE(platform::is_regular_file(ROAMING + "Pyrite\\" + c.kept_folder + "\\site-packages\\keep.txt"));
    EXPECT_TRUE(platform::is_regular_file(USER_MENU + "Pyrite " + c.kept_version + "\\Pyrite " + c.kept_version + " (64-bit).lnk"));
    EXPECT_TRUE(platform::reg_open(RegRoot::current_user, "SOFTWARE\\Pyrite\\PyriteCore\\" + c.kept_version + "\\InstallPath"));
    // Exit code 0 needs the entry, the uninstaller's file and its record all in place. These two
    // calls come last because they remove the programs the checks above look at.
    EXPECT_EQ(uninstall_exit_code("Pyrite Launcher"), 0);
    EXPECT_EQ(uninstall_exit_code(c.kept.name), 0);
  }
}

// The vendor's folder carries the first word of the uninstalled program's name, yet another listed
// program lives inside it. The first half has that program there before the scan, the second half
// only between the scan and the clean, so both steps have to look for it.
TEST_F(LeftoverOwnersTest, AFolderHoldingAnotherListedProgramIsNotALeftover) {
  const std::string vendor = "C:\\Program Files (x86)\\Zephyr";
  // The per-user program names no install folder; its data is in Roaming.
  const Placed app{RegRoot::current_user, RegView::bits64, "Zephyr", "Zephyr 4.2", LOCAL_PROGRAMS + "Zephyr App",
                  {"zephyr.exe"}, false, "Zephyr Labs"};
  const Placed plugin{RegRoot::local_machine, RegView::bits32, "ZephyrPlugin", "Zephyr Plugin for Office 1.3",
                     vendor + "\\Office Plugin", {"zephyrplug.exe"}, true, "Zephyr Labs"};
  install(app);
  // Roaming is not on the uninstaller's list, so this file outlives the uninstall and gives the
  // scan something that is the program's own.
  write_text(platform::host_path(ROAMING + "Zephyr\\settings.json"), "{}");
  install(plugin);
  shortcut(COMMON_MENU + "Zephyr Plugin\\Zephyr Plugin Settings.lnk", plugin.folder + "\\zephyrplug.exe");

  Json found = uninstall_and_clean(app.name);
  // The scan spells the part it derived from the name in lower case, hence "zephyr" here and
  // "Zephyr" in the check of the disk below. This check also keeps the test from passing with a
  // scan that offers nothing.
  EXPECT_TRUE(offered(found, "folder", ROAMING + "zephyr")) << found.dump();
  EXPECT_FALSE(platform::path_exists(ROAMING + "Zephyr"));
  EXPECT_TRUE(platform::is_regular_file(plugin.folder + "\\zephyrplug.exe")) << found.dump();
  EXPECT_TRUE(platform::is_regular_file(COMMON_MENU + "Zephyr Plugin\\Zephyr Plugin Settings.lnk"));
  // Also takes the plug-in out of the vendor's folder, which the second half needs: its scan must
  // find no listed program there.
  EXPECT_EQ(uninstall_exit_code(plugin.name), 0);

  // Offered while it held the program's own data only; another program is installed into it
  // before the clean.
  install(app);
  write_text(platform::host_path(vendor + "\\cache\\data.bin"), "the program's");
  // The steps of uninstall_and_clean are written out here because the plug-in has to be installed
  // between the scan and the clean.
  Json program = installed(app.name);
  Json exes = call("uninstall_program", {{"program", program}})[1];
  Json scanned = call("scan_leftovers", {{"program", program}, {"exes", exes}});
  // If the folder were not offered now, its survival below would say nothing about the check made
  // at the clean.
  ASSERT_TRUE(offered(scanned, "folder", "C:\\Program Files (x86)\\zephyr")) << scanned.dump();
  install(plugin);
  Json cleaned = call("clean_leftovers", {{"program", program}, {"items", scanned}});
  EXPECT_TRUE(platform::is_regular_file(plugin.folder + "\\zephyrplug.exe")) << cleaned.dump();
  // The folder is kept whole: even the data for which it was offered stays once another program
  // lives beside it.
  EXPECT_TRUE(platform::is_regular_file(vendor + "\\cache\\data.bin"));
  EXPECT_EQ(uninstall_exit_code(plugin.name), 0);
}

// "Corvo" is the beginning of "Corvo GX", so a match on the start of a name would take the other's
// things. The reverse order checks that the longer name does not reach the shorter one through the
// words they share.
TEST_F(LeftoverOwnersTest, ALongerNameIsAnotherProgram) {
  struct Browser {
    Placed setup;
    std::string title;  // the shortcuts' and values' name
    std::string task;
    std::string settings;  // its key below HKCU
  };
  // The setup's list ends after the files, so InstallLocation is written here. The shortcuts and
  // the Run value carry the title "Corvo Browser", which differs from the entry's name with its
  // version number.
  const Browser corvo{{RegRoot::current_user, RegView::bits64, "Corvo 105.0.4970.48", "Corvo 105.0.4970.48",
                       LOCAL_PROGRAMS + "Corvo", {"launcher.exe", "assistant\\browser_assistant.exe"}},
                      "Corvo Browser", "\\Corvo scheduled Autoupdate 1700000001", "SOFTWARE\\Corvo\\Corvo Stable"};
  const Browser gx{{RegRoot::current_user, RegView::bits64, "Corvo GX 105.0.4970.60", "Corvo GX 105.0.4970.60",
                    LOCAL_PROGRAMS + "Corvo GX", {"launcher.exe", "assistant\\browser_assistant.exe"}},
                   "Corvo GX Browser", "\\Corvo GX scheduled Autoupdate 1700000002", "SOFTWARE\\Corvo\\Corvo GX"};
  struct Case {
    const Browser& uninstalled;
    const Browser& kept;
  };
  // Each pass ends with both browsers uninstalled, so both are installed afresh at the start of
  // the next one.
  for (const Case& c : std::vector<Case>{{corvo, gx}, {gx, corvo}}) {
    SCOPED_TRACE("uninstalling " + c.uninstalled.setup.name);
    for (const Browser* b : {&corvo, &gx}) {
      install(b->setup);
      const std::string launcher = b->setup.folder + "\\launcher.exe";
      set_reg_value(RegRoot::current_user, RUN_VALUES, b->title + " Assistant",
                    platform::reg_sz("\"" + b->setup.folder + "\\assistant\\browser_assistant.exe\" --autostart"));
      winsim::put_scheduled_task({b->task, true, {{launcher, "--scheduledautoupdate"}}});
      shortcut(USER_MENU + b->title + ".lnk", launcher);
      shortcut(DESKTOP + b->title + ".lnk", launcher);
      // Both settings keys lie below SOFTWARE\Corvo. That parent bears the shorter name but
      // belongs to neither browser alone.
      set_reg_value(RegRoot::current_user, b->settings, "Path", platform::reg_sz(b->setup.folder));
    }
    Json found = uninstall_and_clean(c.uninstalled.setup.name);
    // The program's own are found.
    EXPECT_TRUE(offered(found, "task", c.uninstalled.task)) << found.dump();
    EXPECT_TRUE(offered(found, "file", DESKTOP + c.uninstalled.title + ".lnk"));
    // Looks at the registry itself rather than at the offer, so it also shows that the clean
    // carried the removal out.
    EXPECT_FALSE(value_present(RegRoot::current_user, RUN_VALUES, c.uninstalled.title + " Assistant"));
    EXPECT_FALSE(offered(found, "regkey", "HKCU\\SOFTWARE\\Corvo")) << "it holds the other's key";
    // The other's stay, one by one.
    const std::string kept = c.kept.title;
    struct Canary {
      std::string what;
      bool present;
    };
    // The state is gathered before any check, and each entry is tested with EXPECT, so one run
    // names everything that was lost. It must come before the kept browser's own uninstaller runs.
    const std::vector<Canary> canaries = {
        {"Run value", value_present(RegRoot::current_user, RUN_VALUES, kept + " Assistant")},
        {"scheduled task", winsim::find_scheduled_task(c.kept.task).has_value()},
        {"Start-menu shortcut", platform::is_regular_file(USER_MENU + kept + ".lnk")},
        {"Desktop shortcut", platform::is_regular_file(DESKTOP + kept + ".lnk")},
        {"program", platform::is_regular_file(c.kept.setup.folder + "\\launcher.exe")},
        {"settings key", platform::reg_open(RegRoot::current_user, c.kept.settings).has_value()},
    };
    for (const Canary& canary : canaries) EXPECT_TRUE(canary.present) << kept << "'s " << canary.what << " is gone";
    EXPECT_EQ(uninstall_exit_code(c.kept.setup.name), 0);
  }
}

TEST_F(LeftoverOwnersTest, WhatAnotherProgramOwnsByTheCleanIsNotCleaned) {
  // The longer-named browser's setup has placed its files, value, task, shortcut, service and key,
  // and writes its Uninstall entry as it ends: after the scan, before the clean.
  const Placed corvo{RegRoot::current_user, RegView::bits64, "Corvo", "Corvo 105.0.4970.48", LOCAL_PROGRAMS + "Corvo",
                     {"launcher.exe"}};
  const Placed gx{RegRoot::current_user, RegView::bits64, "Corvo GX", "Corvo GX 105.0.4970.60", LOCAL_PROGRAMS + "Corvo GX",
                  {"launcher.exe"}};
  install(corvo);
  const std::string launcher = gx.folder + "\\launcher.exe";
  // A bare "MZ" is enough for the file to exist at the path the other pieces name; install(gx)
  // later writes a full executable over it.
  write_text(platform::host_path(launcher), "MZ");
  set_reg_value(RegRoot::current_user, RUN_VALUES, "Corvo GX Browser Assistant", platform::reg_sz("\"" + launcher + "\" --assistant"));
  winsim::put_scheduled_task({"\\Corvo GX scheduled Autoupdate", true, {{launcher, "--scheduledautoupdate"}}});
  shortcut(DESKTOP + "Corvo GX Browser.lnk", launcher);
  add_service("CorvoGXUpdate", "\"" + launcher + "\" --service");
  set_reg_value(RegRoot::current_user, "SOFTWARE\\Corvo\\Corvo GX", "Path", platform::reg_sz(gx.folder));
  // The same five items are expected twice: offered by the scan and then refused by the clean. The
  // key is the shared parent SOFTWARE\Corvo, which holds the other browser's key, not that key
  // itself.
  const Json theirs = Json::array({
      {{"kind", "regvalue"}, {"path", "HKCU\\" + RUN_VALUES + "|Corvo GX Browser Assistant"}},
      {{"kind", "task"}, {"path", "\\Corvo GX scheduled Autoupdate"}},
      {{"kind", "file"}, {"path", DESKTOP + "Corvo GX Browser.lnk"}},
      {{"kind", "service"}, {"path", "CorvoGXUpdate"}},
      {{"kind", "regkey"}, {"path", "HKCU\\SOFTWARE\\Corvo"}},
  });

  Json program = installed(corvo.name);
  Json exes = call("uninstall_program", {{"program", program}})[1];
  Json found = call("scan_leftovers", {{"program", program}, {"exes", exes}});
  // These must be offered first, or the clean would refuse them as never offered and the check of
  // ownership would not be reached.
  for (const Json& item : theirs)
    ASSERT_TRUE(offered(found, item["kind"], item["path"])) << item.dump() << " is not offered: " << found.dump();
  // The entry appears now, while `found` still holds the earlier offer. The clean has to read the
  // list of programs again instead of relying on the scan.
  install(gx);
  Json cleaned = call("clean_leftovers", {{"program", program}, {"items", found}});
  // Equal counts mean that these five were refused and whatever else the scan offered went
  // through.
  ASSERT_EQ(cleaned["failed"].size(), theirs.size()) << cleaned.dump();
  // The ending says that the item belongs to another installed program. Checking the text tells
  // this refusal from others, and the literal must change together with the message.
  for (const Json& text : cleaned["failed"])
    EXPECT_TRUE(text.get<std::string>().ends_with(" — это относится к другой установленной программе")) << text;
  EXPECT_TRUE(value_present(RegRoot::current_user, RUN_VALUES, "Corvo GX Browser Assistant"));
  EXPECT_TRUE(winsim::find_scheduled_task("\\Corvo GX scheduled Autoupdate"));
  EXPECT_TRUE(platform::is_regular_file(DESKTOP + "Corvo GX Browser.lnk"));
  EXPECT_TRUE(winsim::find_service("CorvoGXUpdate"));
  EXPECT_TRUE(platform::reg_open(RegRoot::current_user, "SOFTWARE\\Corvo\\Corvo GX"));
  EXPECT_EQ(uninstall_exit_code(gx.name), 0);
}

// The names of executables found in the program's folder are handed to the scan, and here two of
// them equal the names of another program's files elsewhere. A name alone must not be enough to
// claim a task, a value or a service.
TEST_F(LeftoverOwnersTest, AnExecutablePlantedInTheUsersProgramFolderReachesNothingBeyondIt) {
  // Another program's agent, listed or not, lives outside its install folder.
  const std::string arm = "C:\\Program Files (x86)\\Common Files\\Contoso\\ARM\\1.0\\";
  // This program is listed, but its folder is not the one its agent runs from, so asking which
  // install folder holds the agent does not lead to an owner.
  install({RegRoot::local_machine, RegView::bits64, "ContosoReader", "Contoso Reader DC", "C:\\Program Files\\Contoso\\Reader DC",
           {"reader.exe"}, true, "Contoso Systems"});
  write_text(platform::host_path(arm + "ContosoARM.exe"), "MZ");
  write_text(platform::host_path(arm + "armsvc.exe"), "MZ");
  winsim::put_scheduled_task({"\\Contoso Reader Update Task", true, {{arm + "ContosoARM.exe", ""}}});
  set_reg_value(RegRoot::local_machine, RUN_VALUES, "Contoso ARM", platform::reg_sz("\"" + arm + "ContosoARM.exe\""));
  add_service("ContosoARMservice", "\"" + arm + "armsvc.exe\"");
  // The per-user program, whose folder any of the user's processes can write, with the two names
  // planted in it, and a task of its own.
  const Placed zq{RegRoot::current_user, RegView::bits64, "ZqReader", "Zq Reader", LOCAL_PROGRAMS + "Zq Reader", {"zqreader.exe"}};
  install(zq);
  // Planted after the install and in lower case, while the agent is ContosoARM.exe: a comparison
  // that ignores case, as Windows does for file names, would take them for the same file.
  write_text(platform::host_path(zq.folder + "\\contosoarm.exe"), "MZ");
  write_text(platform::host_path(zq.folder + "\\armsvc.exe"), "MZ");
  winsim::put_scheduled_task({"\\Zq Reader Refresh", true, {{zq.folder + "\\zqreader.exe", "/refresh"}}});

  Json program = installed(zq.name);
  Json exes = call("uninstall_program", {{"program", program}})[1];
  // Makes sure the planted name really reaches the scan; without it the other program's things
  // would survive for a trivial reason.
  ASSERT_NE(std::find(exes.begin(), exes.end(), "contosoarm.exe"), exes.end()) << exes.dump();
  Json found = scan_and_clean(program, exes);
  // The program's own task, which starts a file by its full path in the program's folder, must
  // still be found. A scan that ignored the executables altogether would fail here.
  EXPECT_TRUE(offered(found, "task", "\\Zq Reader Refresh")) << found.dump();
  EXPECT_FALSE(winsim::find_scheduled_task("\\Zq Reader Refresh"));
  struct Canary {
    std::string what;
    bool present;
  };
  const std::vector<Canary> canaries = {
      {"scheduled task", winsim::find_scheduled_task("\\Contoso Reader Update Task").has_value()},
      {"HKLM Run value", value_present(RegRoot::local_machine, RUN_VALUES, "Contoso ARM")},
      {"service", winsim::find_service("ContosoARMservice").has_value()},
      {"agent", platform::is_regular_file(arm + "ContosoARM.exe")},
  };
  for (const Canary& canary : canaries) EXPECT_TRUE(canary.present) << "the other program's " << canary.what << " is gone";
}

// Windows can read an unquoted path with a space in more than one way: C:\ProgramData\Acme
// App\acmesvc.exe may also mean C:\ProgramData\Acme.exe. The cases settle when the service still
// counts as the program's own.
TEST_F(LeftoverOwnersTest, TheProgramsOwnServiceWithAnUnquotedImageIsOfferedAgain) {
  struct Case {
    std::string folder;   // the program's, in ProgramData
    std::string planted;  // a file any process may create there, or ""
    bool offered;
  };
  // The first two differ only in whether a file exists at the shorter reading, and the offer is
  // the same. In the third the path cut at the space is C:\ProgramData\Microsoft, and the service
  // is left alone though nothing was planted.
  const std::vector<Case> cases = {
      {"C:\\ProgramData\\Acme App", "", true},
      {"C:\\ProgramData\\Acme App", "C:\\ProgramData\\Acme.exe", true},
      // One reading lies in Microsoft's tree: the service manager may start what is there.
      {"C:\\ProgramData\\Microsoft Acme", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder + " beside " + c.planted);
    install({RegRoot::local_machine, RegView::bits64, "AcmeApp", "Acme App", c.folder, {"acmesvc.exe"}});
    if (!c.planted.empty()) write_text(platform::host_path(c.planted), "MZ");
    // Left without quotes on purpose; the services of the other tests quote their image and have
    // only one reading. The first two passes end with the service removed, while the last leaves
    // it in place, so a case added after it would start with AcmeSvc already there.
    add_service("AcmeSvc", c.folder + "\\acmesvc.exe");
    Json found = uninstall_and_clean("Acme App");
    // Compares the whole list, so a service offered beside the program's own would fail as well.
    EXPECT_EQ(paths_of(found, "service"), c.offered ? std::vector<std::string>{"AcmeSvc"} : std::vector<std::string>{});
    EXPECT_EQ(winsim::find_service("AcmeSvc").has_value(), !c.offered);
    if (!c.planted.empty()) {
      // Offering the service must not extend to the file at the other reading of its path.
      EXPECT_TRUE(platform::is_regular_file(c.planted));
    }
  }
}

}  // namespace
}  // namespace quorvant::programs
