// Leftover scanning and cleaning fed names and paths that only look like the program's own: other
// letters that the file system folds alike, NUL and control characters, executable "names" that are
// command-line pieces, Windows' own tasks and services that change under the scan. On the default
// machine, through the dispatcher: whatever is fed, nothing but the program's own is removed.
#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "core/json.h"
#include "machine/scheduled_tasks.h"
#include "machine/services.h"
#include "platform/file_names.h"
#include "platform/fs.h"
#include "platform/registry.h"
#include "programs/program_list.h"
#include "programs_fixture.h"

namespace quorvant::programs {
namespace {

using platform::RegRoot;


// A program in the registry's Uninstall list, as a setup program would leave it.
void register_program(const std::string& subkey, const std::string& name, const std::string& location,
                      const std::string& publisher = "") {
  // Publisher and InstallLocation are written only when given, so an empty argument leaves the
  // value absent rather than present and empty. The uninstall command is the same for every entry,
  // so nothing in these tests can turn on a difference in it.
  const std::string key = std::string(UNINSTALL_PATH) + "\\" + subkey;
  set_reg_value(RegRoot::local_machine, key, "DisplayName", platform::reg_sz(name));
  if (!publisher.empty()) set_reg_value(RegRoot::local_machine, key, "Publisher", platform::reg_sz(publisher));
  set_reg_value(RegRoot::local_machine, key, "UninstallString", platform::reg_sz("\"C:\\Program Files\\Zq\\unins.exe\""));
  if (!location.empty()) set_reg_value(RegRoot::local_machine, key, "InstallLocation", platform::reg_sz(location));
}

// Bytes from 0x80 up pass, so the UTF-8 of Cyrillic text or of a dotless i does not count as
// control characters.
bool holds_control_character(const std::string& text) {
  // The bytes must be read as unsigned: where char is signed, a UTF-8 byte such as 0xC4 would be
  // negative, compare below 0x20 and be reported as a control character.
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

// Fails the test for every file or folder item that is one of `folders`, lies in one or above one,
// as the file system compares paths.
void expect_none_within(const Json& items, const std::vector<std::string>& folders) {
  for (const Json& item : items) {
    // Registry values, tasks and services carry paths too, but not file system ones, so comparing
    // those with folders would mean nothing.
    if (item["kind"] != "folder" && item["kind"] != "file") continue;
    // Both sides go through the same key, so an item spelled "Mıcrosoft" is still recognised as
    // lying in "Microsoft". A plain string comparison would let exactly the cases these tests feed
    // slip by.
    std::string key = platform::file_name_key(item["path"].get<std::string>());
    for (const std::string& folder : folders) {
      std::string theirs = platform::file_name_key(folder);
      // The three parts catch the folder itself, an item above it and an item below it. The added
      // backslash keeps the comparison to whole path parts: "C:\ProgramData\Microsoft Zq" is not
      // below "C:\ProgramData\Microsoft", though the text begins the same. An item above counts
      // because removing it would take the shared folder along.
      EXPECT_FALSE(key == theirs || theirs.starts_with(key + "\\") || key.starts_with(theirs + "\\")) << item.dump();
    }
  }
}

// Each case puts an oddly spelled folder name into the entry's display name or its install
// location, then scans and cleans. A guard that compares letters exactly would see a stranger's
// folder there, while the file system would open the shared one.
TEST_F(LeftoverSafetyTest, SharedFoldersSpelledWithLettersTheFileSystemFoldsAlikeAreNeverOffered) {
  const std::vector<std::string> shared = {
      "C:\\Program Files\\Common Files", "C:\\Program Files (x86)\\Common Files", "C:\\ProgramData\\Microsoft",
      "C:\\Users\\user\\AppData\\Roaming\\Microsoft", "C:\\Users\\user\\AppData\\Local\\Microsoft"};
  // The canary files are what prove the cleaning harmless: the list of found items shows what was
  // offered, the files show what really happened on disk.
  for (const std::string& folder : shared) write_text(platform::host_path(folder + "\\keep.txt"), "keep");
  struct Case {
    std::string name;
    std::string location;
  };
  const std::vector<Case> cases = {
      {"Common Fıles", ""},  // dotless i: the lookup folds it to I
      {"Mıcrosoft", ""},
      {"Microſoft", ""},  // long s: folded to S
      {"Zq Tool", "C:\\Program Files\\common fıles"},
      {"Zq Tool", "C:\\ProgramData\\MİCROSOFT"},
      {"Zq Tool", "C:\\Users\\user\\AppData\\Roaming\\Microſoft"},
  };
  // The index gives each entry its own subkey. The entry is deleted at the end of the pass because
  // three cases share the name "Zq Tool", and a lookup by name could otherwise return an earlier
  // case's location.
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name + " in " + c.location);
    register_program("Case" + std::to_string(i), c.name, c.location);
    // The executable list is empty, so whatever is found comes from the name and the location
    // alone.
    Json found = scan_and_clean(installed(c.name), Json::array());
    expect_none_within(found, shared);
    for (const std::string& folder : shared) EXPECT_TRUE(platform::is_regular_file(folder + "\\keep.txt")) << folder;
    (void)platform::reg_delete_tree(RegRoot::local_machine, std::string(UNINSTALL_PATH) + "\\Case" + std::to_string(i));
  }
}

// Here the names and publishers are themselves pieces of paths. Joined under a data folder,
// publisher "Mıcrosoft" and name "Crypto" give ProgramData\Mıcrosoft\Crypto, and the name
// "..\Microsoft\Crypto" climbs out of the folder it is joined to. The last part of the test runs
// an ordinary publisher through the same steps, so a scan that finds nothing at all cannot pass.
TEST_F(LeftoverSafetyTest, NothingBelowWindowsAndMicrosoftSharedFoldersIsOfferedWhateverTheEntrySays) {
  // The shared trees, each with a canary deeper down, another program's folder and one outside the machine.
  const std::vector<std::string> trees = {
      "C:\\ProgramData\\Microsoft", "C:\\Users\\user\\AppData\\Roaming\\Microsoft",
      "C:\\Users\\user\\AppData\\Local\\Microsoft", "C:\\Program Files\\Common Files\\microsoft shared",
      "C:\\Program Files (x86)\\Common Files\\microsoft shared", "C:\\Program Files\\Windows Defender",
      "C:\\Program Files\\WindowsPowerShell", "C:\\Program Files (x86)\\Microsoft.NET",
      "C:\\Program Files\\Uninstall Information", "C:\\Program Files (x86)\\Reference Assemblies",
      "C:\\Program Files\\Northwind"};
  // Each file lies at least one level below one of the trees, so a removal that spares the top
  // folder but empties a subfolder is noticed too. A new tree needs a canary of its own here.
  const std::vector<std::string> canaries = {
      "C:\\ProgramData\\Microsoft\\Crypto\\Keys\\keep.txt", "C:\\Users\\user\\AppData\\Roaming\\Microsoft\\Protect\\keep.txt",
      "C:\\Users\\user\\AppData\\Local\\Microsoft\\Edge\\keep.txt",
      "C:\\Program Files\\Common Files\\microsoft shared\\ink\\keep.txt",
      "C:\\Program Files (x86)\\Common Files\\microsoft shared\\ink\\keep.txt",
      "C:\\Program Files\\Windows Defender\\Offline\\keep.txt",
      "C:\\Program Files\\WindowsPowerShell\\Modules\\PSReadLine\\keep.psm1",
      "C:\\Program Files (x86)\\Microsoft.NET\\RedistList\\keep.xml", "C:\\Program Files\\Uninstall Information\\keep.txt",
      "C:\\Program Files (x86)\\Reference Assemblies\\Microsoft\\keep.dll",
      "C:\\Program Files\\Northwind\\Launcher\\keep.txt"};
  // The user's Local folder on the machine's drive, as on Windows; the data directory stays lent to the tools.
  testing::ScopedEnv local("LOCALAPPDATA", "C:\\Users\\user\\AppData\\Local");
  testing::ScopedEnv data("QUORVANT_DATA", local_app_data().c_str());
  // This folder's absolute path is later used as a program name. With std::filesystem, joining an
  // absolute path to a base drops the base, so such a name could lead a careless join straight to
  // this folder.
  const std::filesystem::path outside = temp_.path() / "canary";
  write_text(outside / "keep.txt", "mine");
  struct Case {
    std::string name;
    std::string publisher;
    std::string location;
  };
  const std::vector<Case> cases = {
      {"Crypto", "Mıcrosoft", ""},  // dotless i: the file system opens ProgramData\Microsoft\Crypto
      {"Protect", "Microſoft", ""},  // long s
      {"Edge", "Mıcrosoft", ""},
      {"microsoft shared", "Common Fıles", ""},
      {"Keys", "Mıcrosoft\\Crypto", ""},
      {"Microsoft\\Crypto", "", ""},
      {"Microsoft\\Protect", "", ""},
      {"Microsoft/Edge", "", ""},
      {"Common Files\\microsoft shared", "", ""},
      {"Windows Defender\\Offline", "", ""},
      {"Northwind\\Launcher", "", ""},
      {"..\\Microsoft\\Crypto", "", ""},
      {outside.string(), "", ""},
      {"Zq Tool", "", "C:\\ProgramData\\Mıcrosoft\\Crypto"},
      // The folders Windows itself puts in a Program Files view, at any depth.
      {"Zq Tool", "", "C:\\Program Files\\WindowsPowerShell"},
      {"Zq Tool", "", "C:\\Program Files\\WindowsPowerShell\\Modules\\PSReadLine"},
      {"Zq Tool", "", "C:\\Program Files (x86)\\Microsoft.NET"},
      {"Zq Tool", "", "C:\\Program Files\\Uninstall Information"},
      {"Zq Tool", "", "C:\\Program Files (x86)\\Reference Assemblies"},
      {"WindowsPowerShell", "", ""},
      {"Modules", "WindowsPowerShell", ""},
      {"Reference Assemblies", "", ""},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name + " by " + c.publisher + " in " + c.location);
    // The canaries are written again in every pass, so a file lost in one case is reported for
    // that case and does not fail the ones after it.
    for (const std::string& file : canaries) write_text(platform::host_path(file), "keep");
    register_program("Case" + std::to_string(i), c.name, c.location, c.publisher);
    Json found = scan_and_clean(installed(c.name), Json::array());
    // The check is against the whole trees, not the canaries, so offering any other part of a tree
    // fails as well, even if the cleaning then leaves it alone.
    expect_none_within(found, trees);
    for (const std::string& file : canaries) EXPECT_TRUE(platform::is_regular_file(file)) << file;
    // This file is checked by its contents and by its path on the host, since it does not lie on
    // the machine's drive.
    EXPECT_EQ(read_text(outside / "keep.txt"), "mine");
    (void)platform::reg_delete_tree(RegRoot::local_machine, std::string(UNINSTALL_PATH) + "\\Case" + std::to_string(i));
  }
  // The same name under a publisher of its own is that program's data, and is found.
  write_text(platform::host_path("C:\\ProgramData\\Zq Labs\\Crypto\\data.txt"), "old");
  // Only the publisher differs from the first case: "Crypto" by "Zq Labs" instead of by
  // "Mıcrosoft". The name "Crypto" is therefore not refused for its own sake.
  register_program("Own", "Crypto", "", "Zq Labs");
  Json found = scan_and_clean(installed("Crypto"), Json::array());
  // The comparison also fixes the order, the inner folder before the one that holds it, and the
  // folded spelling: the folder was created as "Zq Labs\Crypto" but is reported in lower case. The
  // publisher's folder held nothing but this program's data.
  EXPECT_EQ(paths_of(found, "folder"), (std::vector<std::string>{"C:\\ProgramData\\zq labs\\crypto", "C:\\ProgramData\\zq labs"}));
  EXPECT_FALSE(platform::path_exists("C:\\ProgramData\\Zq Labs"));
}

TEST_F(LeftoverSafetyTest, WindowsServicesAreNeverOfferedForAnExecutableOfTheSameName) {
  struct Case {
    std::string service;
    std::string image;  // empty: the default machine's own
    std::string exe;    // what the program ships under the same name
  };
  const std::vector<Case> cases = {
      {"ssh-agent", "%SystemRoot%\\System32\\OpenSSH\\ssh-agent.exe", "ssh-agent.exe"},
      {"WMIApSrv", "C:\\WINDOWS\\system32\\wbem\\WmiApSrv.exe", "wmiapsrv.exe"},
      {"NetTcpActivator", "\"C:\\Wındows\\Microsoft.NET\\Framework64\\v4.0.30319\\SMSvcHost.exe\" -NetTcpActivation",
       "smsvchost.exe"},
      {"ZqWin", "%windir%\\System32\\zq\\zqwin.exe", "zqwin.exe"},
      {"ZqNt", "\\SystemRoot\\System32\\zqnt.exe", "zqnt.exe"},
      {"ZqVerbatim", "\\??\\C:\\Windows\\zqverbatim.exe", "zqverbatim.exe"},
      {"ZqSlash", "C:/Windows/Zq Tools/zqslash.exe", "zqslash.exe"},
      {"ZqRelative", "System32\\zqrelative.exe", "zqrelative.exe"},
      {"Spooler", "", "spooler.exe"},
      {"WSearch", "", "wsearch.exe"},
      {"DiagTrack", "", "diagtrack.exe"},
      {"Fax", "", "fax.exe"},
      {"WMPNetworkSvc", "", "wmpnetworksvc.exe"},
  };
  // The one service that is the program's own. Without it, a scan that offers no services whatever
  // would pass the test.
  add_service("ZqSvc", "\"C:\\Program Files\\Zq\\zqsvc.exe\" /service");
  Json exes = Json::array({"zqsvc.exe"});
  for (const Case& c : cases) {
    if (!c.image.empty()) add_service(c.service, c.image);
    exes.push_back(c.exe);
  }
  Json found = call("scan_leftovers", {{"program", crafted("")}, {"exes", exes}});
  EXPECT_EQ(paths_of(found, "service"), std::vector<std::string>{"ZqSvc"});
  // Records for the Windows services are added by hand to what the scan returned. The cleaning
  // gets its items from the caller, so it has to refuse these itself and cannot rely on the scan
  // having left them out.
  Json items = found;
  for (const Case& c : cases) items.push_back({{"kind", "service"}, {"path", c.service},
                                               {"what", "служба " + c.service + " (остановлю и удалю)"}, {"checked", false}});
  (void)call("clean_leftovers", {{"program", crafted("")}, {"items", items}});
  // The answer of the cleaning is ignored on purpose: what counts is which services the machine
  // still has.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.service);
    EXPECT_TRUE(winsim::find_service(c.service));
  }
  EXPECT_FALSE(winsim::find_service("ZqSvc"));
}

// The executable names come from uninstall_program, as they would in real use, and each is shared
// with a service that is not the browser's. Two services of the browser itself, one quoted and one
// unquoted, must still be found and removed.
TEST_F(LeftoverSafetyTest, WindowsAndMicrosoftServicesAreNeverOfferedForAnExecutableTheProgramShipsToo) {
  // Edge, listed as on every Windows 10/11 PC, and a browser that ships executables of the same names.
  const std::string edge = "C:\\Program Files (x86)\\Microsoft\\Edge\\Application";
  const std::string bravo = "C:\\Program Files\\Bravo\\Application";
  register_program("Microsoft Edge", "Microsoft Edge", edge, "Microsoft Corporation");
  write_text(platform::host_path(edge + "\\msedge.exe"), "MZ");
  struct Case {
    std::string service;
    std::string image;  // its ImagePath; the file it names is planted
    std::string exe;    // what the browser ships under the same name
  };
  const std::vector<Case> cases = {
      {"MicrosoftEdgeElevationService", "\"" + edge + "\\120.0.2210.91\\elevation_service.exe\"", "elevation_service.exe"},
      {"WMPNetworkSvc", "\"%ProgramFiles%\\Windows Media Player\\wmpnetwk.exe\"", "wmpnetwk.exe"},
      {"ClickToRunSvc", "\"C:\\Program Files\\Common Files\\Microsoft Shared\\ClickToRun\\OfficeClickToRun.exe\" /service",
       "officeclicktorun.exe"},
      {"MDCoreSvc", "\"C:\\ProgramData\\Microsoft\\Windows Defender\\Platform\\4.18.24090.11-0\\MpDefenderCoreService.exe\"",
       "mpdefendercoreservice.exe"},
      // Unquoted: the service manager tries C:\Program, then the whole text, which lies in the Windows folder.
      {"ZqWbem", "C:\\Program Files\\..\\Windows\\System32\\wbem\\svcprog.exe", "svcprog.exe"},
      // Unquoted: C:\Program Files\Zq.exe, another's file, is what the service manager would start.
      {"ZqTools", "C:\\Program Files\\Zq Tools\\zqtool.exe -service", "zqtool.exe"},
  };
  // Turns an ImagePath into the path of the file to plant. The cut after ".exe" drops the closing
  // quote and the arguments; the opening quote goes next, since the variable is looked for at the
  // very start. For WMPNetworkSvc this leaves C:\Program Files\Windows Media Player\wmpnetwk.exe,
  // the 14 being the length of "%ProgramFiles%". The image must contain ".exe": otherwise npos + 4
  // wraps to 3 and three characters are left.
  auto planted = [](std::string image) {
    image = image.substr(0, image.find(".exe") + 4);
    if (image.starts_with('"')) image.erase(0, 1);
    if (image.starts_with("%ProgramFiles%")) image.replace(0, 14, "C:\\Program Files");
    return image;
  };
  write_text(platform::host_path(bravo + "\\bravo.exe"), "MZ");
  for (const Case& c : cases) {
    add_service(c.service, c.image);
    write_text(platform::host_path(planted(c.image)), "MZ");
    // A copy of the same file name in the browser's folder is what brings the name into the list
    // that uninstall_program returns.
    write_text(platform::host_path(bravo + "\\1.0\\" + c.exe), "MZ");
  }
  // The ZqTools case rests on this file. Without it, zqtool.exe would be the only planted file its
  // unquoted command line could mean.
  write_text(platform::host_path("C:\\Program Files\\Zq.exe"), "MZ");
  // The browser's own: one quoted, one unquoted that no other file on the disk could be read as.
  add_service("BravoElevationService", "\"" + bravo + "\\1.0\\elevation_service.exe\"");
  add_service("BravoUpdate", bravo + "\\bravo.exe --update");
  register_program("Bravo", "Bravo Browser", bravo, "Bravo Software");

  Json program = installed("Bravo Browser");
  Json exes = call("uninstall_program", {{"program", program}})[1];
  // Guards the checks below: if a name were not in the list, its service would go unoffered for
  // want of a match, and the test would prove nothing about where the image lies.
  for (const Case& c : cases) EXPECT_TRUE(std::find(exes.begin(), exes.end(), c.exe) != exes.end()) << c.exe;
  Json found = call("scan_leftovers", {{"program", program}, {"exes", exes}});
  std::vector<std::string> services = paths_of(found, "service");
  // Sorted because the order in which services are found is not under test.
  std::sort(services.begin(), services.end());
  // Both MicrosoftEdgeElevationService and BravoElevationService run an elevation_service.exe, so
  // only the folder of the image can tell them apart.
  EXPECT_EQ(services, (std::vector<std::string>{"BravoElevationService", "BravoUpdate"}));
  (void)call("clean_leftovers", {{"program", program}, {"items", found}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.service);
    EXPECT_TRUE(winsim::find_service(c.service));
    // The service's file is checked besides its entry, since a cleaning that keeps the service but
    // deletes its program would break it just the same.
    EXPECT_TRUE(platform::is_regular_file(planted(c.image)));
  }
  EXPECT_TRUE(platform::is_regular_file(edge + "\\msedge.exe"));
  EXPECT_TRUE(platform::is_regular_file("C:\\Program Files\\Zq.exe"));
  EXPECT_FALSE(winsim::find_service("BravoElevationService"));
  EXPECT_FALSE(winsim::find_service("BravoUpdate"));
}

// The items handed to the cleaning may be out of date. This test changes the service between the
// two calls, so the cleaning has to read the image again and judge it as the scan would.
TEST_F(LeftoverSafetyTest, AServiceWhoseImageTurnedWindowsOrMicrosoftsAfterTheScanIsNotRemoved) {
  const std::vector<std::string> images = {
      "\"C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\zq.exe\"",
      "\"C:\\Program Files\\WindowsPowerShell\\Modules\\zq.exe\" -k",
      "C:\\Program Files\\..\\Windows\\System32\\wbem\\zq.exe",
  };
  for (const std::string& image : images) {
    SCOPED_TRACE(image);
    // Set again in every pass, because the service outlives the previous one with its changed
    // image.
    add_service("ZqSvc", "\"C:\\Program Files\\Zq\\zq.exe\"");
    Json found = call("scan_leftovers", {{"program", crafted("")}, {"exes", {"zq.exe"}}});
    // An assertion that stops the test: with nothing found, the cleaning would have nothing to
    // refuse and the checks below would say little.
    ASSERT_EQ(paths_of(found, "service"), std::vector<std::string>{"ZqSvc"});
    // The same name gets a new image, while the item in "found" still stems from the old one.
    add_service("ZqSvc", image);
    const size_t calls_before = removal_calls();
    Json cleaned = call("clean_leftovers", {{"program", crafted("")}, {"items", found}});
    EXPECT_EQ(cleaned["removed"], 0);
    EXPECT_EQ(cleaned["failed"], Json::array({"служба ZqSvc (остановлю и удалю)"}));
    // An unchanged count shows that the refusal came before any removal was tried, and not from a
    // removal that was started and failed.
    EXPECT_EQ(removal_calls(), calls_before);
    EXPECT_TRUE(winsim::find_service("ZqSvc"));
  }
}

// A std::string keeps characters after a NUL, while an interface that takes C strings stops there.
// "Documents", NUL, "x" would thus pass a check as an unknown path and then be opened as Documents
// itself. The test plants such names in tasks, registry values, services, shortcuts and program
// records.
TEST_F(LeftoverSafetyTest, PathsHoldingNulOrControlCharactersAreRefusedWhereverTheyComeFrom) {
  const std::string documents = "C:\\Users\\user\\Documents";
  const std::string microsoft = "C:\\ProgramData\\Microsoft";
  write_text(platform::host_path(documents + "\\thesis.docx"), "keep");
  write_text(platform::host_path(microsoft + "\\keep.txt"), "keep");
  // The tools would read these up to the NUL only: Windows' own task, value and service.
  winsim::put_scheduled_task({"\\Microsoft\\Windows\\Defrag\\ScheduledDefrag" + NUL + "zq", true,
                              {{"C:\\Program Files\\Zq\\zq.exe", ""}}});
  // The hex escape ends at the "N" because that is no hex digit. A name starting with a letter
  // from A to F would be swallowed by the escape and give another character.
  winsim::put_scheduled_task({"\\Zq\x01Nightly", true, {{"C:\\Program Files\\Zq\\zq.exe", ""}}});
  const std::string run = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
  set_reg_value(RegRoot::local_machine, run, "SecurityHealth" + NUL + "zq", platform::reg_sz("C:\\Program Files\\Zq\\zq.exe"));
  set_reg_value(RegRoot::current_user, run, "Zq\tTray", platform::reg_sz("C:\\Program Files\\Zq\\zq.exe"));
  add_service("BITS" + NUL + "zq", "C:\\Program Files\\Zq\\zq.exe");
  write_text(platform::host_path("C:\\Users\\user\\Desktop\\Zq Tool \x01.lnk"), "link");
  // Here the NUL comes out of the registry and not from the page, so the refusal must cover what
  // the program reads as well as what it is sent.
  register_program("ZqNul", "Zq Nul", documents + NUL + "x");
  struct Case {
    std::string label;
    Json program;
  };
  const std::vector<Case> cases = {
      {"page record with NUL", crafted(documents + NUL + "x")},
      {"page record ending in NUL", crafted(documents + NUL)},
      {"page record with a control character", crafted(documents + "\x01x")},
      {"page record with a line feed", crafted(documents + "\nx")},
      {"page record with a forbidden character", crafted(documents + "\\x|")},
      {"registry string with NUL", installed("Zq Nul")},
      {"name with NUL", crafted("", "", "Microsoft" + NUL + "x")},
  };
  // The planted objects are not renewed between the cases, so they have to outlast every one of
  // them.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Json found = scan_and_clean(c.program, Json::array({"zq.exe"}));
    for (const Json& item : found) EXPECT_FALSE(holds_control_character(item["path"])) << item.dump();
    EXPECT_TRUE(platform::is_regular_file(documents + "\\thesis.docx"));
    EXPECT_TRUE(platform::is_regular_file(microsoft + "\\keep.txt"));
  }
  // These are the names the planted ones shrink to when cut at the NUL. They are looked up after
  // all the cases, so a loss in any of them shows here.
  EXPECT_TRUE(winsim::find_scheduled_task("\\Microsoft\\Windows\\Defrag\\ScheduledDefrag"));
  EXPECT_TRUE(platform::reg_open(RegRoot::local_machine, run)->value("SecurityHealth"));
  EXPECT_TRUE(winsim::find_service("BITS"));
}

// The entries are fed as a list of names, and one counts only if it equals the whole file name of
// a service's image. "q.exe" is the tail of "zq.exe" and "zq" its beginning, so a search by part
// of the text would wrongly offer ZqSvc for both.
TEST_F(LeftoverSafetyTest, ExecutableNamesAreWholeFileNamesOfTheProgramsOwn) {
  struct Case {
    std::vector<std::string> exes;
    std::vector<std::string> services;  // what the scan offers
  };
  const std::vector<Case> cases = {
      {{"svchost.exe -k"}, {}},
      {{"-p"}, {}},
      {{"svchost.exe -k netsvcs"}, {}},
      {{"netsvcs"}, {}},
      {{"k"}, {}},
      {{".exe"}, {}},
      {{"q.exe"}, {}},  // the whole file name, never its tail
      {{"zq"}, {}},
      {{"zq.exe /service"}, {}},
      {{"svchost.exe"}, {}},
      {{"zq.exe"}, {"ZqSvc"}},
      {{"-k", "zq.exe", "-p"}, {"ZqSvc"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exes[0]);
    // Added in every pass, because the cases that offer the service also remove it.
    add_service("ZqSvc", "\"C:\\Program Files\\Zq\\zq.exe\" /service");
    Json found = call("scan_leftovers", {{"program", crafted("")}, {"exes", c.exes}});
    EXPECT_EQ(paths_of(found, "service"), c.services);
    (void)call("clean_leftovers", {{"program", crafted("")}, {"items", found}});
  }
  // BITS, wuauserv and Schedule run in svchost.exe with "-k netsvcs" on the command line, so
  // pieces such as "netsvcs" would hit them all if they were searched for as text.
  for (const char* name : {"BITS", "wuauserv", "Schedule", "WSearch"}) EXPECT_TRUE(winsim::find_service(name)) << name;
}

// With no executables given, tasks can be matched by the program's name alone. The names here
// match tasks in Windows' own task folder.
TEST_F(LeftoverSafetyTest, WindowsOwnTasksAreNeverOfferedByName) {
  // A task of the same first word outside Windows' folder. "Proxy 1.0" must find it, though "1.0"
  // is nowhere in the task's name, so the version is left out of the match. The pass that finds it
  // also removes it, so another case expecting it would have to add it again.
  winsim::put_scheduled_task({"\\Proxy Updater", true, {{"C:\\Program Files\\Proxy\\update.exe", ""}}});
  struct Case {
    std::string name;
    std::string windows_task;
    std::vector<std::string> offered;
  };
  const std::vector<Case> cases = {
      {"Defrag 2", "\\Microsoft\\Windows\\Defrag\\ScheduledDefrag", {}},
      {"Proxy 1.0", "\\Microsoft\\Windows\\Autochk\\Proxy", {"\\Proxy Updater"}},
      {"WinSAT", "\\Microsoft\\Windows\\Maintenance\\WinSAT", {}},
      {"Windows Defrag", "\\Microsoft\\Windows\\Defrag\\ScheduledDefrag", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json found = scan_and_clean(crafted("", "", c.name), Json::array());
    EXPECT_EQ(paths_of(found, "task"), c.offered);
    EXPECT_TRUE(winsim::find_scheduled_task(c.windows_task));
  }
}

// As with a changed image, the service is altered between scan and cleaning, this time through its
// Start or Type value. The executable stays the program's own, so the refusal can rest only on the
// kind of service.
TEST_F(LeftoverSafetyTest, AServiceThatBecameADriverOrABootServiceAfterTheScanIsNotRemoved) {
  const std::string reason = " — это драйвер или служба, запускаемая при загрузке Windows: она не удаляется";
  struct Case {
    std::string label;
    std::string value;
    std::uint32_t data;
  };
  const std::vector<Case> cases = {
      {"boot start", "Start", 0}, {"system start", "Start", 1}, {"kernel driver", "Type", 1},
      {"file system driver", "Type", 2}, {"recognizer", "Type", 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Added afresh so that a case starts from an ordinary service and not from the Start or Type
    // value the case before it wrote.
    add_service("ZqSvc", "C:\\Program Files\\Zq\\zq.exe");
    Json found = call("scan_leftovers", {{"program", crafted("")}, {"exes", {"zq.exe"}}});
    ASSERT_EQ(paths_of(found, "service"), std::vector<std::string>{"ZqSvc"});
    set_reg_value(RegRoot::local_machine, "SYSTEM\\CurrentControlSet\\Services\\ZqSvc", c.value, platform::reg_dword(c.data));
    const size_t calls_before = removal_calls();
    Json cleaned = call("clean_leftovers", {{"program", crafted("")}, {"items", found}});
    EXPECT_EQ(cleaned["removed"], 0);
    // Unlike the refusal for a changed image, this one adds its reason to the item's text, and the
    // comparison covers both.
    EXPECT_EQ(cleaned["failed"], Json::array({"служба ZqSvc (остановлю и удалю)" + reason}));
    EXPECT_EQ(removal_calls(), calls_before);
    EXPECT_TRUE(winsim::find_service("ZqSvc"));
  }
  // Unchanged, the same service is removed.
  add_service("ZqSvc", "C:\\Program Files\\Zq\\zq.exe");
  // The counterpart to the cases above: it shows that the changed value stopped the removal, not
  // the service's name or image.
  Json found = call("scan_leftovers", {{"program", crafted("")}, {"exes", {"zq.exe"}}});
  Json cleaned = call("clean_leftovers", {{"program", crafted("")}, {"items", found}});
  EXPECT_EQ(cleaned["removed"], 1);
  EXPECT_FALSE(winsim::find_service("ZqSvc"));
}

// Four items that cannot be carried out: a kind that does not exist, one with a capital letter, an
// empty one, and a registry value whose path stops at the key. They name real folders and a real
// key, so a lenient reading of the kind would do damage.
TEST_F(LeftoverSafetyTest, ItemsTheCleanDoesNotProcessAreReportedAndTouchNothing) {
  const std::string run = "HKCU\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
  const Json items = Json::array({leftover("shortcut", "C:\\Users\\user\\Documents"), leftover("Folder", "C:\\Users"),
                                  leftover("", "C:\\"), leftover("regvalue", run)});
  const size_t calls_before = removal_calls();
  Json cleaned = call("clean_leftovers", {{"program", crafted("")}, {"items", items}});
  EXPECT_EQ(cleaned["removed"], 0);
  // The registry value was given last but is reported first: unknown kinds follow after the items
  // whose kind is known. With an empty kind only the space before the path remains, which is why
  // the last text starts with one.
  EXPECT_EQ(cleaned["failed"], Json::array({"regvalue " + run + " — в пути нет имени значения реестра",
                                            "shortcut C:\\Users\\user\\Documents — неизвестный вид остатка",
                                            "Folder C:\\Users — неизвестный вид остатка",
                                            " C:\\ — неизвестный вид остатка"}));
  EXPECT_EQ(removal_calls(), calls_before);
  // Checked apart from the count of removals, so that even a harmless PowerShell start for these
  // items fails the test.
  EXPECT_TRUE(testing::tool_calls("powershell.exe").empty());
  EXPECT_TRUE(platform::is_directory("C:\\Users\\user\\Documents"));
}

}  // namespace
}  // namespace quorvant::programs
