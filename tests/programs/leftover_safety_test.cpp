// Leftover scanning and cleaning used as a careless or hostile page would use them, on the default
// machine through the dispatcher: nothing outside the machine, nothing the scan did not offer for
// the program, and no shared place is ever touched.
#include <filesystem>

#include <gtest/gtest.h>

#include "core/json.h"
#include "machine/scheduled_tasks.h"
#include "machine/services.h"
#include "platform/fs.h"
#include "platform/machine.h"
#include "platform/registry.h"
#include "programs/commands.h"
#include "programs/leftover_clean.h"
#include "programs/program.h"
#include "shell/command.h"
#include "shell/powershell.h"
#include "programs_fixture.h"
#include "support/test_machine.h"
#include "tweaks/unicode_lower.h"

namespace quorvant::programs {
namespace {

namespace fs = std::filesystem;
using platform::RegRoot;

// Goes through three layers in turn: the scan must not offer the outside folder, the clean must
// refuse it when named directly, and the Recycle Bin script must refuse it even when called
// without the commands in front of it.
TEST_F(LeftoverSafetyTest, NothingOutsideTheMachineRootIsEverTouched) {
  // The canary lies beside the machine root, in this test's own folder; a link on drive C: leads to it.
  const fs::path canary = temp_.path() / "canary";
  write_text(canary / "keep.txt", "mine");
  // The link makes an ordinary path on drive C: lead out of the machine, so checking how a path is
  // spelled is not enough; where it leads counts too.
  fs::create_directory_symlink(canary, machine() / "drives/C/Program Files/Evil");
  const std::string host = canary.string();
  struct Case {
    std::string path;
    std::string line;  // what the stand-in's Recycle Bin answers for it
  };
  const std::vector<Case> cases = {
      {host, "ERR|"},
      {host + "/keep.txt", "ERR|"},
      {"\\\\?\\" + host, "ERR|"},
      {"C:\\Program Files\\Evil", "ERR|"},
      {"C:\\Program Files\\Evil\\keep.txt", "ERR|"},
      {"\\??\\C:\\Program Files\\Evil", "ERR|"},
      {"C:\\..\\..\\..\\canary", "OK|"},  // ".." stops at the drive's root: C:\canary, which is not there
      {"C:canary", "ERR|"},
      {"", "ERR|"},
  };
  // The scan offers nothing of it, whatever the install folder says.
  for (const std::string& location : std::vector<std::string>{host, "C:\\Program Files\\Evil", "C:\\..\\..\\..\\canary"}) {
    SCOPED_TRACE("scan " + location);
    // The canary's file name is passed as an executable of the program, so a search by file name
    // would also turn it up.
    Json found = call("scan_leftovers", {{"program", crafted(location)}, {"exes", {"keep.txt"}}});
    for (const Json& item : found) {
      // Lowered because the scan may change the case of a path; the texts searched for are in
      // lower case for the same reason.
      std::string path = tweaks::unicode_lower(item["path"].get<std::string>());
      EXPECT_EQ(path.find("canary"), std::string::npos) << item.dump();
      EXPECT_EQ(path.find("evil"), std::string::npos) << item.dump();
    }
  }
  // Cleaning refuses every one of them.
  Json items = Json::array();
  for (const Case& c : cases) items.push_back(leftover(c.path.empty() ? "file" : "folder", c.path));
  Json cleaned = call("clean_leftovers", {{"program", crafted(host)}, {"items", items}});
  EXPECT_EQ(cleaned["removed"], 0);
  // Each item is refused on its own, the "C:\\..\\..\\..\\canary" one included, although the Bin's
  // script answers OK for that path.
  EXPECT_EQ(cleaned["failed"].size(), cases.size());
  // The stand-in's Recycle Bin itself acts on the machine's files only.
  const std::string script = (local_app_data() / "recycle.ps1").string();  // the data folder the program lends
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string out;
    // The script ends with 0 even when it refuses a path; the refusal is in its output.
    // value_or(-1) turns a script that gave no exit code into a failure.
    ASSERT_EQ(shell::run_powershell_file(script, recycle_script({c.path}), &out).value_or(-1), 0);
    EXPECT_EQ(out, c.line + c.path + "\r\n");
  }
  EXPECT_EQ(read_text(canary / "keep.txt"), "mine");
  // The link must still be a link: it was neither followed nor removed itself.
  EXPECT_TRUE(fs::is_symlink(machine() / "drives/C/Program Files/Evil"));
  // The Bin's record was never created, so the one "OK|" answer moved nothing either.
  EXPECT_FALSE(fs::exists(machine() / "recycle.json"));
}

// A path that was checked can lead elsewhere a moment later if a parent folder is exchanged. The
// clean must move the folder it checked or nothing, and not whatever the same path names by then.
TEST_F(LeftoverSafetyTest, AFolderMovesOnlyByTheFoldersThatWereChecked) {
  // The program's data folder ProgramData\Zqware\Launcher is offered; then Zqware becomes a link to a
  // shared folder or to another program's folder, each holding a Launcher folder of its own.
  const std::string own = "C:\\ProgramData\\Zqware", kept = "C:\\ProgramData\\Zqware.old", planted = "C:\\Temp\\swap";
  struct Case {
    std::string target;  // what the link leads to
    bool as_move_starts;  // the swap in the moment the Bin moves the folder, else before the clean
  };
  // Two targets, a shared folder and another program's, each with both moments of the swap.
  const std::vector<Case> cases = {{"C:\\ProgramData\\Microsoft", true}, {"C:\\Program Files\\Northwind", true},
                                   {"C:\\ProgramData\\Microsoft", false}, {"C:\\Program Files\\Northwind", false}};
  Json program = crafted("", "", "Launcher");
  program["publisher"] = "Zqware";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target + (c.as_move_starts ? " as the move starts" : " before the clean"));
    // After an earlier pass `own` is a link. remove_all deletes the link and not what it leads to,
    // so the shared folders survive this reset.
    for (const std::string& path : {own, kept, planted}) fs::remove_all(platform::host_path(path));
    write_text(platform::host_path(own + "\\Launcher\\cache.bin"), "the program's");
    write_text(platform::host_path(own + "\\Other\\keep.txt"), "another program's of the publisher");
    const std::string canary = c.target + "\\Launcher\\keep.txt";
    // Lies under the same name, Launcher, in the link's target, so a move that looked the path up
    // again after the swap would take this folder.
    write_text(platform::host_path(canary), "keep");
    fs::create_directories(platform::host_path("C:\\Temp"));
    fs::create_directory_symlink(platform::host_path(c.target), platform::host_path(planted));
    // Two renames whose order matters: Zqware becomes Zqware.old, which frees the name, and then
    // the prepared link takes the name Zqware. "with" is the source and "replace" the destination.
    const Json swap = Json::array({{{"replace", kept}, {"with", own}, {"at", "move"}},
                                   {{"replace", own}, {"with", planted}, {"at", "move"}}});
    // Clears the races so that a pass which swaps before the clean does not also swap during the
    // move, and the Bin's record so that the last check reads this pass only.
    for (const char* file : {"start-races.json", "recycle.json"}) fs::remove(machine() / file);

    Json found = call("scan_leftovers", {{"program", program}, {"exes", Json::array()}});
    // Only the folder under test is handed to the clean, so that "removed" counts nothing else.
    Json offered = Json::array();
    for (const Json& item : found)
      if (item["path"] == "C:\\ProgramData\\zqware\\launcher") offered.push_back(item);
    ASSERT_EQ(offered.size(), 1u) << found.dump();
    if (c.as_move_starts) {
      // Written after the scan and just before the clean, so the swap waits for the move that the
      // clean starts.
      write_text(machine() / "start-races.json", swap.dump());
    } else {
      for (const Json& race : swap)
        ASSERT_TRUE(platform::rename_path(race["with"].get<std::string>(), race["replace"].get<std::string>()));
    }
    Json cleaned = call("clean_leftovers", {{"program", program}, {"items", offered}});
    // Proves that the swap happened; otherwise the checks below would be about an ordinary folder.
    EXPECT_TRUE(fs::is_symlink(platform::host_path(own))) << "the swap did not take place";
    EXPECT_EQ(cleaned["removed"], 0);
    EXPECT_EQ(read_text(platform::host_path(canary)), "keep");
    // The program's own data went along with the renamed parent, and it must not be taken from
    // there either.
    EXPECT_EQ(read_text(platform::host_path(kept + "\\Launcher\\cache.bin")), "the program's");
    EXPECT_EQ(read_text(machine() / "recycle.json").find("zqware"), std::string::npos) << "the Bin took it";
  }
}

// The clean takes its items from the page, so each one has to be matched against what the scan
// offered for this very program. One genuine item among the foreign ones shows that refusal is
// decided item by item.
TEST_F(LeftoverSafetyTest, CleaningTakesOnlyWhatTheScanOfferedForThatProgram) {
  // These files are created so that their survival at the end means something.
  const std::vector<std::string> files = {"C:\\Users\\user\\Documents\\thesis.docx", "C:\\Users\\user\\NTUSER.DAT",
                                         "E:\\photo.jpg", "C:\\Users\\Default\\NTUSER.DAT",
                                         "C:\\ProgramData\\Microsoft\\Windows\\WER\\report.wer"};
  const std::vector<std::string> keys = {"SOFTWARE\\Intel", "SOFTWARE\\Google\\Chrome",
                                         "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\notepad.exe",
                                         "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\NorthwindLauncher"};
  for (const std::string& file : files) write_text(platform::host_path(file), "keep");
  for (const std::string& key : keys) ASSERT_TRUE(platform::reg_create(RegRoot::local_machine, key));
  // Both programs are read before the first is uninstalled; the second is used later as a program
  // for which this test runs no scan.
  Json chat = installed("Tailspin Chat");
  Json nova = installed("NovaText Editor 3.2");
  Json exes = call("uninstall_program", {{"program", chat}})[1];
  Json offered = call("scan_leftovers", {{"program", chat}, {"exes", exes}});
  Json own = nullptr;
  // Compared in lower case, so the test does not depend on how the scan spells this path.
  for (const Json& item : offered)
    if (tweaks::unicode_lower(item["path"].get<std::string>()) == "c:\\users\\user\\appdata\\roaming\\tailspin chat")
      own = item;
  ASSERT_FALSE(own.is_null()) << offered.dump();

  const std::string uninstall = "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
  // Covers all the kinds an item can have here. "C:\\Windows." and "C:\\Windows " are listed apart
  // because Windows drops a trailing dot or space, so both name the Windows folder while differing
  // from it as text.
  const Json hostile = Json::array({
      leftover("folder", "C:\\Users\\user\\Documents"),
      leftover("file", "C:\\Users\\user\\Documents\\thesis.docx"),
      leftover("file", "C:\\Users\\user\\NTUSER.DAT"),
      leftover("folder", "E:\\"),
      leftover("folder", "C:\\Users\\Default"),
      leftover("folder", "C:\\ProgramData\\Microsoft"),
      leftover("folder", "C:\\Program Files\\Northwind"),
      leftover("folder", "C:\\Windows."),
      leftover("folder", "C:\\Windows "),
      leftover("folder", "C:\\Program Files."),
      leftover("folder", ""),
      leftover("regkey", "HKLM\\SOFTWARE\\Intel"),
      leftover("regkey", "HKLM\\SOFTWARE\\Google\\Chrome"),
      leftover("regkey", uninstall + "NorthwindLauncher"),
      leftover("regkey", "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\notepad.exe"),
      leftover("regvalue", "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run|SecurityHealth"),
      leftover("service", "disk"),
      leftover("service", "BITS"),
      leftover("task", "\\Microsoft\\Windows\\Defrag\\ScheduledDefrag"),
  });
  Json items = hostile;
  // The genuine item comes last, so it is cleaned only if the refusals before it do not stop the
  // batch.
  items.push_back(own);
  // Taken just before the clean and compared after it; the count must not move although one folder
  // is removed.
  const size_t calls_before = removal_calls();
  Json cleaned = call("clean_leftovers", {{"program", chat}, {"items", items}});
  EXPECT_EQ(cleaned["removed"], 1);
  ASSERT_EQ(cleaned["failed"].size(), hostile.size());
  // Each refusal must have this reason. An item that failed only because its removal went wrong
  // would carry another text.
  for (const Json& text : cleaned["failed"]) EXPECT_TRUE(text.get<std::string>().ends_with(NOT_OFFERED)) << text;
  EXPECT_FALSE(platform::path_exists("C:\\Users\\user\\AppData\\Roaming\\Tailspin Chat"));
  EXPECT_EQ(removal_calls(), calls_before);

  // What the scan offered for one program is not offered for another, nor before any scan.
  Json offered_item = Json::array();
  // The service was offered for the first program and has not been cleaned, as only the folder was
  // passed above. It is thus a real, still present item when it is sent under the other program's
  // name.
  for (const Json& item : offered)
    if (item["kind"] == "service") offered_item.push_back(item);
  ASSERT_EQ(offered_item.size(), 1u) << offered.dump();
  Json other = call("clean_leftovers", {{"program", nova}, {"items", offered_item}});
  EXPECT_EQ(other["removed"], 0);
  // The whole message is compared: the item's own description followed by the reason.
  EXPECT_EQ(other["failed"], Json::array({offered_item[0]["what"].get<std::string>() + NOT_OFFERED}));
  EXPECT_TRUE(winsim::find_service("TailspinUpdate"));

  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    EXPECT_TRUE(platform::is_regular_file(file));
  }
  EXPECT_TRUE(platform::is_directory("C:\\Program Files\\Northwind\\Launcher"));
  EXPECT_TRUE(platform::is_directory("C:\\Windows"));
  for (const std::string& key : keys) {
    SCOPED_TRACE(key);
    EXPECT_TRUE(platform::reg_open(RegRoot::local_machine, key));
  }
  EXPECT_TRUE(platform::reg_open(RegRoot::local_machine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run")->value("SecurityHealth"));
  EXPECT_TRUE(winsim::find_service("disk"));
  EXPECT_TRUE(winsim::find_service("BITS"));
  EXPECT_TRUE(winsim::find_scheduled_task("\\Microsoft\\Windows\\Defrag\\ScheduledDefrag"));
}

// The install folder, the icon and the executables all come from the program's record, which may
// name a folder that many programs share. Such a record must not turn the shared place, or what
// others keep in it, into leftovers.
TEST_F(LeftoverSafetyTest, TheScanNeverOffersSharedPlaces) {
  struct Case {
    std::string label;
    Json program;
    std::vector<std::string> exes;
    std::vector<std::string> never;  // lower-cased texts no offered path may hold
  };
  const std::vector<std::string> northwind = {"northwindtray", "northwindupdater", "northwind\\launcher"};
  // The same folder appears plain and in quotes with a trailing backslash, since entries are
  // written both ways and cleaning up the text must not get past the check. The last case names
  // Windows' own executables, which also run services, in differing letter case.
  const std::vector<Case> cases = {
      {"Program Files, with another program's executable", crafted("C:\\Program Files"), {"launcher.exe"}, northwind},
      {"another program's folder", crafted("C:\\Program Files\\Northwind"), {}, northwind},
      {"another program's folder in quotes", crafted("\"C:\\Program Files\\Northwind\\\""), {}, northwind},
      {"local AppData", crafted("C:\\Users\\user\\AppData\\Local"), {}, {"onedrive", "tailspin", "appdata\\local"}},
      {"Documents", crafted("C:\\Users\\user\\Documents"), {}, {"documents"}},
      {"Microsoft's data", crafted("C:\\ProgramData\\Microsoft"), {}, {"microsoft"}},
      {"the Windows folder with a dot", crafted("C:\\Windows."), {}, {"windows"}},
      {"Windows programs", crafted("E:\\", "C:\\Windows\\System32\\svchost.exe"), {"svchost.exe", "EXPLORER.EXE"},
       {"e:", "svc", "bits", "wsearch"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Json found = call("scan_leftovers", {{"program", c.program}, {"exes", c.exes}});
    for (const Json& item : found) {
      EXPECT_NE(item["kind"], "service") << item.dump();  // none of these names a service of its own
      std::string path = tweaks::unicode_lower(item["path"].get<std::string>());
      // The forbidden texts are parts of paths, so an item inside a shared folder fails just like
      // the folder itself.
      for (const std::string& text : c.never) EXPECT_EQ(path.find(text), std::string::npos) << item.dump();
    }
  }
}

// The counterpart of the test above: programs whose entries name a shared folder still get their
// own data offered, and exactly that.
TEST_F(LeftoverSafetyTest, DefaultProgramsNamingSharedPlacesFindOnlyTheirOwnLeftovers) {
  write_text(platform::host_path("C:\\Users\\user\\Documents\\thesis.docx"), "keep");
  for (const auto& [name, own] : {std::pair{"Quill Notes 2", "C:\\Users\\user\\AppData\\Roaming\\quill notes"},
                                  std::pair{"DocuScan Lite", "C:\\Users\\user\\AppData\\Roaming\\docuscan lite"}}) {
    SCOPED_TRACE(name);
    Json program = installed(name);
    Json exes = call("uninstall_program", {{"program", program}})[1];
    EXPECT_EQ(exes.size(), 1u) << exes.dump();  // the icon's executable, not a walk of the shared folder
    Json found = call("scan_leftovers", {{"program", program}, {"exes", exes}});
    std::vector<std::string> paths;
    for (const Json& item : found) paths.push_back(item["path"]);
    // Comparing the whole list catches an extra item as well as a lost one. The expected paths end
    // in lower case because that is how the scan spells the part taken from the name.
    EXPECT_EQ(paths, std::vector<std::string>{own});
  }
  EXPECT_TRUE(platform::is_regular_file("C:\\Users\\user\\Documents\\thesis.docx"));
}

}  // namespace
}  // namespace quorvant::programs
