/*
 * Tests what starts with Windows: Run values and Startup folder entries on one side, services on
 * the other. Programs are switched by writing an approval value beside the untouched Run entry.
 * Services are switched through sc.exe, and a map file remembers the earlier start mode so that
 * switching back can restore it. StartupTest clears the machine's own startup entries, while
 * StartupServicesTest keeps the default ones and its services. Tests that go through the
 * dispatcher must register the commands first.
 */
#include <filesystem>
#include <future>

#include <gtest/gtest.h>

#include "core/json.h"
#include "machine/services.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/machine.h"
#include "platform/winsim/shortcut_file.h"
#include "programs/commands.h"
#include "programs/startup_items.h"
#include "programs/startup_services.h"
#include "programs_fixture.h"
#include "shell/command.h"

namespace quorvant::programs {
namespace {

namespace fs = std::filesystem;
using platform::RegRoot;
using platform::RegValue;

const std::string RUN = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
// The 32-bit Run key is reached by its full WOW6432Node path, so no registry view has to be
// passed.
const std::string RUN32 = "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Run";
// Ends in a backslash so that "Run", "Run32" or "StartupFolder" can be appended; SetUp cuts it off
// to delete the whole tree.
const std::string APPROVED = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\";
const std::string USER_STARTUP = "C:\\Users\\user\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Startup";
const std::string COMMON_STARTUP = "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\StartUp";

std::string approval(RegRoot root, const std::string& sub, const std::string& name) {
  auto key = platform::reg_open(root, APPROVED + sub);
  auto value = key ? key->value(name) : std::unexpected(platform::RegError::not_found);
  return value ? value->data : "<none>";
}

std::chrono::system_clock::time_point new_year_2024() { return std::chrono::system_clock::from_time_t(1704067200); }

class StartupTest : public ProgramsTest {
 protected:
  void SetUp() override {
    ProgramsTest::SetUp();
    // Start from empty sources: the default machine's own entries are not part of these fixtures.
    for (auto [root, key] : {std::pair{RegRoot::current_user, RUN}, std::pair{RegRoot::local_machine, RUN},
                             std::pair{RegRoot::local_machine, RUN32}, std::pair{RegRoot::current_user, APPROVED.substr(0, APPROVED.size() - 1)},
                             std::pair{RegRoot::local_machine, APPROVED.substr(0, APPROVED.size() - 1)}})
      (void)platform::reg_delete_tree(root, key);
    fs::remove_all(platform::host_path(USER_STARTUP));
    fs::remove_all(platform::host_path(COMMON_STARTUP));
  }
  // Flattens each item to "id | name | command | on/off" and keeps the order of the list, so one
  // comparison covers the fields and the sorting.
  static std::vector<std::string> rows() {
    std::vector<std::string> out;
    for (const StartupItem& i : startup_programs_body())
      out.push_back(i.id + " | " + i.name + " | " + i.command + " | " + (i.enabled ? "on" : "off"));
    return out;
  }
};

TEST_F(StartupTest, ListsRunValuesAndFolderEntriesWithTheirApproval) {
  set_reg_value(RegRoot::current_user, RUN, "Quoted", platform::reg_sz("\"C:\\Program Files\\App\\app.exe\""));
  // Quotes are taken off the ends of the text only, so the one before /min stays in the expected
  // row.
  set_reg_value(RegRoot::current_user, RUN, "Args", platform::reg_sz("\"C:\\Program Files\\App\\app.exe\" /min"));
  set_reg_value(RegRoot::current_user, RUN, "Expand", platform::reg_expand_sz("%windir%\\tool.exe"));
  set_reg_value(RegRoot::current_user, RUN, "Multi", platform::reg_multi_sz({"a.exe", "b.exe"}));
  set_reg_value(RegRoot::current_user, RUN, "Dword", platform::reg_dword(30));
  set_reg_value(RegRoot::current_user, RUN, "Qword", platform::reg_qword(5000000000ULL));
  set_reg_value(RegRoot::current_user, RUN, "Binary", platform::reg_binary("\x01\x02\x03"));
  // Three bytes do not make a DWORD, so the value is shown as a byte list, [1, 2, 3], like the
  // binary one above.
  set_reg_value(RegRoot::current_user, RUN, "Short", RegValue{platform::REG_TYPE_DWORD, std::string("\x01\x02\x03", 3)});
  // The key's default value has no name and gets no row.
  set_reg_value(RegRoot::current_user, RUN, "", platform::reg_sz("default.exe"));
  set_reg_value(RegRoot::local_machine, RUN32, "Old", platform::reg_sz("old.exe"));
  // The explicit length is needed because the data contains NUL bytes; without it the string would
  // end after the first byte.
  set_reg_value(RegRoot::local_machine, APPROVED + "Run32", "Old", platform::reg_binary(std::string("\x03\0\0\0", 4)));
  add_file(USER_STARTUP + "\\App.lnk", platform::shortcut_bytes({"C:\\a.exe", "", ""}));
  // Only the lower-case ".lnk" ending is taken off the name, so this entry stays "Upper.LNK".
  // Desktop.INI is left out in any letter case, and a folder is listed as one entry without its
  // contents.
  add_file(USER_STARTUP + "\\Upper.LNK", "x");
  add_file(USER_STARTUP + "\\Desktop.INI", "x");
  add_file(USER_STARTUP + "\\Папка\\inner.txt", "x");
  add_file(COMMON_STARTUP + "\\Ёж.lnk", "x");
  struct Approval {
    std::string value;
    std::string data;
  };
  // The first byte decides: odd, like 3 and 7, is off, and even, like 2 and 6, is on. Empty data
  // or no approval value at all also means on.
  for (const Approval& a : std::vector<Approval>{{"Quoted", ""}, {"Args", std::string("\x02", 1)},
                                                  {"Expand", std::string("\x06\0\0\0", 4)}, {"Multi", "\x03"},
                                                  {"Dword", "\x07"}})
    set_reg_value(RegRoot::current_user, APPROVED + "Run", a.value, platform::reg_binary(a.data));
  // Rows from all sources are merged and sorted by lower-cased name in byte order, which puts "ё"
  // (D1 91) after "п" (D0 BF).
  EXPECT_EQ(rows(), (std::vector<std::string>{
                        "folder-user|App.lnk | App | " + USER_STARTUP + "\\App.lnk | on",
                        "user|Args | Args | C:\\Program Files\\App\\app.exe\" /min | on",
                        "user|Binary | Binary | [1, 2, 3] | on",
                        "user|Dword | Dword | 30 | off",
                        "user|Expand | Expand | %windir%\\tool.exe | on",
                        "user|Multi | Multi | a.exe\nb.exe | off",
                        "machine32|Old | Old | old.exe | off",
                        "user|Quoted | Quoted | C:\\Program Files\\App\\app.exe | on",
                        "user|Qword | Qword | 5000000000 | on",
                        "user|Short | Short | [1, 2, 3] | on",
                        "folder-user|Upper.LNK | Upper.LNK | " + USER_STARTUP + "\\Upper.LNK | on",
                        "folder-user|Папка | Папка | " + USER_STARTUP + "\\Папка | on",
                        "folder-common|Ёж.lnk | Ёж | " + COMMON_STARTUP + "\\Ёж.lnk | on",
                    }));
}

TEST_F(StartupTest, SwitchingWritesTheApprovalValue) {
  // The value name contains the separator on purpose: the id is split at its first bar, so
  // "user|A|B" means source "user" and value "A|B".
  set_reg_value(RegRoot::current_user, RUN, "A|B", platform::reg_sz("ab.exe"));
  set_reg_value(RegRoot::local_machine, RUN32, "Old", platform::reg_sz("old.exe"));
  ASSERT_TRUE(startup_set_program_body("user|A|B", false, new_year_2024()));
  // Switching off writes 3 as a little-endian DWORD, then the time as a FILETIME. New year 2024 is
  // 133485408000000000 ticks of 100 ns since 1601, or 0x01DA3C457689C000, stored lowest byte
  // first. The time is passed in to make these bytes predictable.
  EXPECT_EQ(approval(RegRoot::current_user, "Run", "A|B"), std::string("\x03\0\0\0\0\xC0\x89\x76\x45\x3C\xDA\x01", 12));
  EXPECT_EQ(rows(), (std::vector<std::string>{"user|A|B | A|B | ab.exe | off", "machine32|Old | Old | old.exe | on"}));
  ASSERT_TRUE(startup_set_program_body("user|A|B", true, new_year_2024()));
  // Switching on writes 2 and clears the time; the value is not deleted.
  EXPECT_EQ(approval(RegRoot::current_user, "Run", "A|B"), std::string("\x02\0\0\0\0\0\0\0\0\0\0\0", 12));
  ASSERT_TRUE(startup_set_program_body("machine32|Old", false));
  EXPECT_EQ(rows(), (std::vector<std::string>{"user|A|B | A|B | ab.exe | on", "machine32|Old | Old | old.exe | off"}));
  // An empty name after the bar is accepted and writes the key's default value, and no such
  // startup entry has to exist. Only the size is checked, because no time was passed in.
  ASSERT_TRUE(startup_set_program_body("folder-user|", false));
  EXPECT_EQ(approval(RegRoot::current_user, "StartupFolder", "").size(), 12u);
  // An id without a bar is malformed, while one with a bar but a source that cannot be switched
  // here gets a different error.
  EXPECT_EQ(startup_set_program_body("user", true).error(), "неверный пункт");
  EXPECT_EQ(startup_set_program_body("service|X", true).error(), "неизвестный источник");
}

TEST_F(StartupTest, AMachineItemWithoutElevationIsRefusedWithTheSystemText) {
  set_reg_value(RegRoot::local_machine, APPROVED + "Run", "Tool", platform::reg_binary(std::string("\x02\0\0\0\0\0\0\0\0\0\0\0", 12)));
  platform::set_env("QUORVANT_ELEVATED", "0");
  auto refused = startup_set_program_body("machine|Tool", false);
  // Removed before the assertions, since a fatal failure would leave the variable set for later
  // tests.
  platform::unset_env("QUORVANT_ELEVATED");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Отказано в доступе. (os error 5)");
  // The refusal must leave the stored approval exactly as it was, still on.
  EXPECT_EQ(approval(RegRoot::local_machine, "Run", "Tool"), std::string("\x02\0\0\0\0\0\0\0\0\0\0\0", 12));
}

TEST(ServiceRows, MapsStartModesListsAndSorts) {
  // service_rows compares paths with SystemRoot to mark system services. This test has no machine
  // fixture, so it sets the variable itself.
  platform::set_env("SystemRoot", "C:\\Windows");
  // Each row covers one rule, and the bare 7 at the end shows that an element that is not an
  // object is skipped.
  const std::string output = R"json([
    {"Name":"Zed","DisplayName":"Zed Service","StartMode":"Auto","State":"Running","PathName":"\"C:\\Windows\\zed.exe\"","DelayedAutoStart":false},
    {"Name":"Late","DisplayName":"late one","StartMode":"Auto","State":"Stopped","PathName":"C:\\Program Files\\late.exe","DelayedAutoStart":true},
    {"Name":"Hand","DisplayName":"Hand","StartMode":"Manual","State":"Stopped","PathName":"C:\\hand.exe","DelayedAutoStart":false},
    {"Name":"HandChanged","DisplayName":"Hand changed","StartMode":"Manual","State":"Stopped","PathName":null,"DelayedAutoStart":false},
    {"Name":"CDPUserSvc_4a3f2","DisplayName":"Per user","StartMode":"Auto","State":"Running","PathName":"x","DelayedAutoStart":false},
    {"Name":"OneSvc_1","DisplayName":"Per user kept","StartMode":"Auto","State":"Running","PathName":"x","DelayedAutoStart":false},
    {"Name":"disk","DisplayName":"Disk","StartMode":"Boot","State":"Running","PathName":"x","DelayedAutoStart":false},
    {"Name":"Ntfs","DisplayName":null,"StartMode":"System","State":"Running","PathName":null,"DelayedAutoStart":false},
    {"Name":"Apps","DisplayName":"Ёлка","StartMode":"Auto","State":"Running","PathName":"c:\\windowsapps\\a.exe","DelayedAutoStart":false},
    {"Name":"RpcSs","DisplayName":"Remote Procedure Call (RPC)","StartMode":"Auto","State":"Running","PathName":"C:\\WINDOWS\\system32\\svchost.exe","DelayedAutoStart":false},
    {"Name":"Alpha","DisplayName":"Альфа","StartMode":"Auto","State":"Running","PathName":"C:\\a.exe","DelayedAutoStart":false},
    7
  ])json";
  // Keys are in lower case here, and "handchanged" still has to match the service HandChanged.
  ChangedServices changed = {{"handchanged", "auto"}, {"onesvc_1", "auto"}, {"ntfs", "auto"}};
  auto rows = service_rows(output, changed);
  ASSERT_TRUE(rows) << rows.error();
  std::vector<std::string> got;
  // The last field holds four flags: R running, S system, P protected, C changed, with a dash for
  // each that is not set.
  for (const ServiceRow& r : *rows)
    got.push_back(r.name + "|" + r.display + "|" + r.path + "|" + r.start + "|" + (r.running ? "R" : "-") +
                  (r.system ? "S" : "-") + (r.is_protected ? "P" : "-") + (r.changed ? "C" : "-"));
  // Hand (manual), CDPUserSvc_4a3f2 (per user) and disk (boot) are left out. HandChanged, OneSvc_1
  // and Ntfs are of similar kinds but stay because the map of changes names them; otherwise the
  // user could not switch them back. A null display name falls back to the service name, and rows
  // are sorted by lower-cased display name.
  EXPECT_EQ(got, (std::vector<std::string>{
                     "HandChanged|Hand changed||manual|---C",
                     "Late|late one|C:\\Program Files\\late.exe|delayed-auto|----",
                     "Ntfs|Ntfs||other|R--C",
                     "OneSvc_1|Per user kept|x|auto|R--C",
                     "RpcSs|Remote Procedure Call (RPC)|C:\\WINDOWS\\system32\\svchost.exe|auto|RSP-",
                     "Zed|Zed Service|\"C:\\Windows\\zed.exe\"|auto|RS--",
                     "Alpha|Альфа|C:\\a.exe|auto|R---",
                     "Apps|Ёлка|c:\\windowsapps\\a.exe|auto|RS--",
                 }));
  platform::unset_env("SystemRoot");
  auto unset = service_rows(R"({"Name":"Win","StartMode":"Auto","PathName":"c:\\windows\\w.exe"})", {});
  ASSERT_TRUE(unset);
  EXPECT_TRUE(unset->empty());  // one object, not an array: nothing listed
  // With SystemRoot unset, C:\Windows is assumed, so this path still counts as a system one. The
  // byte order mark and blanks before the array are passed over.
  auto in_array = service_rows("\xEF\xBB\xBF  [{\"Name\":\"Win\",\"StartMode\":\"Auto\",\"PathName\":\"c:\\\\windows\\\\w.exe\"}]", {});
  ASSERT_TRUE(in_array);
  ASSERT_EQ(in_array->size(), 1u);
  EXPECT_TRUE((*in_array)[0].system);
  // Text that is not JSON is an error here, not an empty list, so a failed query cannot pass for a
  // machine without services.
  EXPECT_FALSE(service_rows("Get-CimInstance : Access denied", {}));
}

class StartupServicesTest : public ProgramsTest {
 protected:
  static std::string map_text() { return platform::read_file(changed_services_path()).value_or("<none>"); }
  // Dereferences the lookup directly, so the named service must exist.
  static std::uint32_t start_of(const std::string& name) { return winsim::find_service(name)->start; }
  // Counts the calls that name the tool by its full System32 path. When this equals the number of
  // all its calls, none relied on the search path.
  static size_t started(const std::string& tool) {
    size_t n = 0;
    for (const std::string& line : calls_of(tool)) n += line.starts_with("C:\\Windows\\System32\\") ? 1 : 0;
    return n;
  }
};

TEST_F(StartupServicesTest, ProtectedServicesAreRefusedWithNothingStarted) {
  for (const char* name : {"RpcSs", "rpcss", "RPCSS"})
    for (bool manual : {true, false}) {
      SCOPED_TRACE(name);
      auto refused = startup_set_service_body(name, manual);
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error(), "эта служба нужна для работы Windows");
    }
  // The whole log must be empty: the refusal comes before any tool is started, even one that would
  // only read the services.
  EXPECT_TRUE(platform::read_call_log().empty());
  EXPECT_EQ(map_text(), "<none>");
}

TEST_F(StartupServicesTest, ProtectedServicesAreRefusedUnderEverySpellingTheRegistryFoldsToThem) {
  register_programs_commands();
  struct Case {
    std::string name;
    std::string service;  // what the stand-in's service store opens for it, as Windows' registry does
  };
  // In Unicode, "ſ" upper-cases to S and "ı" to I, so the registry opens RpcSs for "Rpcſs".
  // Lower-casing leaves both letters as they are, so a protection check that only lower-cased
  // names would let these spellings through.
  const std::vector<Case> cases = {{"Rpcſs", "RpcSs"},         {"SamSſ", "SamSs"},         {"Wınmgmt", "Winmgmt"},
                                   {"WınDefend", "WinDefend"}, {"ſchedule", "Schedule"}, {"Dnſcache", "Dnscache"}};
  for (const Case& c : cases) {
    // Confirms the premise first: if the simulated store did not open the real service for this
    // spelling, the refusals below would prove nothing.
    ASSERT_EQ(winsim::find_service(c.name)->name, c.service);
    for (bool manual : {true, false}) {
      SCOPED_TRACE(c.name + (manual ? " to manual" : " back"));
      auto answer = shell::invoke_command("startup_set_service", {{"name", c.name}, {"manual", manual}});
      // Should the command succeed, its answer appears in the failure message in place of the
      // error text.
      EXPECT_EQ(answer ? answer->dump() : answer.error(), "эта служба нужна для работы Windows");
      EXPECT_EQ(start_of(c.service), 2u);
    }
  }
  EXPECT_TRUE(calls_of("sc.exe").empty());
  EXPECT_EQ(map_text(), "<none>");
  // Still listed, automatic and protected, so the page never loses them.
  auto rows = shell::invoke_command("startup_services", Json::object());
  ASSERT_TRUE(rows) << rows.error();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.service);
    auto row = std::find_if(rows->begin(), rows->end(), [&](const Json& r) { return r["name"] == c.service; });
    ASSERT_NE(row, rows->end());
    EXPECT_EQ((*row)["start"], "auto");
    EXPECT_EQ((*row)["protected"], true);
  }
}

TEST_F(StartupServicesTest, SwitchingRemembersAutomaticModesAndRestoresThem) {
  ASSERT_TRUE(startup_set_service_body("diagtrack", true));  // a differently-cased name finds its row
  ASSERT_TRUE(startup_set_service_body("MapsBroker", true));
  ASSERT_TRUE(startup_set_service_body("Fax", true));
  ASSERT_TRUE(startup_set_service_body("RemoteRegistry", true));
  EXPECT_EQ(start_of("DiagTrack"), 3u);
  EXPECT_EQ(start_of("RemoteRegistry"), 3u);
  // The map stores the mode from before the switch under the name the caller used, so "diagtrack"
  // stays in lower case. Manual and disabled modes are remembered as well as automatic ones.
  EXPECT_EQ(Json::parse(map_text()), Json::parse(R"({"diagtrack": "auto", "Fax": "manual", "MapsBroker": "delayed-auto",
                                                      "RemoteRegistry": "disabled"})"));
  auto rows = list_services();
  ASSERT_TRUE(rows);
  auto row = std::find_if(rows->begin(), rows->end(), [](const ServiceRow& r) { return r.name == "MapsBroker"; });
  ASSERT_NE(row, rows->end());
  EXPECT_EQ(row->start, "manual");
  EXPECT_TRUE(row->changed);
  // The remembered entry was saved as "MapsBroker", so the lookup must ignore case.
  ASSERT_TRUE(startup_set_service_body("mapsbroker", false));
  EXPECT_EQ(start_of("MapsBroker"), 2u);
  // Delayed start is Start 2 plus a separate flag, and both have to come back.
  EXPECT_TRUE(winsim::find_service("MapsBroker")->delayed);
  ASSERT_TRUE(startup_set_service_body("Fax", false));  // manual before, manual again
  EXPECT_EQ(start_of("Fax"), 3u);
  ASSERT_TRUE(startup_set_service_body("Spooler", false));  // nothing remembered: back to automatic
  EXPECT_EQ(start_of("Spooler"), 2u);
  // Restoring a service removes its entry; the two not switched back keep theirs.
  EXPECT_EQ(Json::parse(map_text()), Json::parse(R"({"diagtrack": "auto", "RemoteRegistry": "disabled"})"));
  auto sc = calls_of("sc.exe");
  // sc.exe gets the caller's spelling of the name, and the stored word "manual" becomes "demand",
  // the word sc.exe uses.
  EXPECT_NE(std::find(sc.begin(), sc.end(), "C:\\Windows\\System32\\sc.exe config mapsbroker start= delayed-auto"), sc.end());
  EXPECT_NE(std::find(sc.begin(), sc.end(), "C:\\Windows\\System32\\sc.exe config Fax start= demand"), sc.end());
  EXPECT_NE(std::find(sc.begin(), sc.end(), "C:\\Windows\\System32\\sc.exe config Spooler start= auto"), sc.end());
  EXPECT_EQ(started("sc.exe"), sc.size());
  EXPECT_EQ(started("powershell.exe"), calls_of("powershell.exe").size());
}

TEST_F(StartupServicesTest, AFailedChangeLeavesTheMapFileAsItWas) {
  ASSERT_TRUE(startup_set_service_body("DiagTrack", true));
  const std::string before = map_text();
  // Only sc.exe commands containing "MapsBroker" fail, so reading the service list still works and
  // the failure falls on the change itself.
  set_machine_setting("toolFailures", Json::array({{{"tool", "sc.exe"}, {"contains", "MapsBroker"}, {"exitCode", 1060}}}));
  auto failed = startup_set_service_body("MapsBroker", true);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "sc config вернул код 1060");
  // No entry may remain for a switch that did not happen, or the page would show the service as
  // changed.
  EXPECT_EQ(map_text(), before);
  set_machine_setting("toolFailures", Json::array({{{"tool", "sc.exe"}, {"contains", "DiagTrack"}, {"exitCode", 5}}}));
  EXPECT_FALSE(startup_set_service_body("DiagTrack", false));
  // The remembered mode must survive a failed switch back, since it is the only record of what to
  // restore on the next try.
  EXPECT_EQ(map_text(), before);
  // A map that cannot be written runs no sc.exe.
  set_machine_setting("toolFailures", Json::array());
  size_t sc_before = calls_of("sc.exe").size();
  fs::remove(platform::host_path(changed_services_path()));
  // Puts a non-empty directory where the map file belongs, so the file cannot be written. The mode
  // has to be remembered before sc.exe runs; otherwise a service could be switched with no way to
  // restore it.
  fs::create_directories(platform::host_path(changed_services_path()) / "blocked");
  EXPECT_FALSE(startup_set_service_body("WSearch", true));
  EXPECT_EQ(calls_of("sc.exe").size(), sc_before);
  EXPECT_EQ(start_of("WSearch"), 2u);
}

TEST_F(StartupServicesTest, TwentySwitchesAtOnceAreAllRemembered) {
  for (int i = 0; i < 20; ++i) {
    auto key = platform::reg_create(RegRoot::local_machine, "SYSTEM\\CurrentControlSet\\Services\\Gen" + std::to_string(i));
    ASSERT_TRUE(key && key->set_value("Start", platform::reg_dword(2)));
  }
  std::vector<std::future<std::expected<void, std::string>>> calls;
  // launch::async makes each call run as if on its own thread. Each switch loads, changes and
  // saves the same map file, so without a lock around all three steps one save would overwrite
  // another's entry.
  for (int i = 0; i < 20; ++i)
    calls.push_back(std::async(std::launch::async, [i] { return startup_set_service_body("Gen" + std::to_string(i), true); }));
  // get() waits for the call to finish, so the map is read only after all twenty have ended.
  for (auto& c : calls) EXPECT_TRUE(c.get());
  EXPECT_EQ(load_changed_services().size(), 20u);
}

TEST_F(StartupServicesTest, EndToEndThroughTheDispatcher) {
  register_programs_commands();
  auto programs = shell::invoke_command("startup_programs", Json::object());
  ASSERT_TRUE(programs) << programs.error();
  // The iterator is used unchecked, so the default machine must have this Run value. This class
  // does not clear the Run keys as StartupTest does.
  Json item = *std::find_if(programs->begin(), programs->end(), [](const Json& i) { return i["id"] == "user|OneDrive"; });
  EXPECT_TRUE(item["enabled"].get<bool>());
  ASSERT_TRUE(shell::invoke_command("startup_set_program", {{"id", "user|OneDrive"}, {"enabled", false}}));
  auto after = shell::invoke_command("startup_programs", Json::object());
  EXPECT_FALSE((*std::find_if(after->begin(), after->end(), [](const Json& i) { return i["id"] == "user|OneDrive"; }))["enabled"]
                   .get<bool>());
  ASSERT_TRUE(shell::invoke_command("startup_set_program", {{"id", "user|OneDrive"}, {"enabled", true}}));
  ASSERT_TRUE(shell::invoke_command("startup_set_service", {{"name", "DiagTrack"}, {"manual", true}}));
  auto services = shell::invoke_command("startup_services", Json::object());
  ASSERT_TRUE(services) << services.error();
  auto diag = std::find_if(services->begin(), services->end(), [](const Json& r) { return r["name"] == "DiagTrack"; });
  ASSERT_NE(diag, services->end());
  EXPECT_EQ((*diag)["start"], "manual");
  EXPECT_EQ((*diag)["changed"], true);
  ASSERT_TRUE(shell::invoke_command("startup_set_service", {{"name", "DiagTrack"}, {"manual", false}}));
  EXPECT_EQ(start_of("DiagTrack"), 2u);
}

TEST_F(StartupServicesTest, DriversAndBootServicesAreNeverSwitchedAndTheMapKeepsTheGivenName) {
  register_programs_commands();
  auto driver = platform::reg_create(RegRoot::local_machine, "SYSTEM\\CurrentControlSet\\Services\\FooFilter");
  // Type 1 marks a driver. Its Start of 3 looks like an ordinary manual service, so the refusal
  // has to come from the type and not from the start mode.
  ASSERT_TRUE(driver && driver->set_value("Start", platform::reg_dword(3)) && driver->set_value("Type", platform::reg_dword(1)));
  struct Case {
    std::string name;
    bool manual;
    std::uint32_t start;  // what Start stays at
  };
  // Both directions are tried, as well as another letter case: a switch back with nothing
  // remembered would otherwise set a driver to automatic.
  const std::vector<Case> refused = {
      {"disk", true, 0}, {"DISK", false, 0}, {"Ntfs", true, 1}, {"ntfs", false, 1}, {"FooFilter", true, 3},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name + (c.manual ? " to manual" : " back"));
    auto answer = shell::invoke_command("startup_set_service", {{"name", c.name}, {"manual", c.manual}});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "это драйвер или служба, запускаемая при загрузке Windows: её тип запуска не меняется");
    EXPECT_EQ(start_of(c.name), c.start);
  }
  EXPECT_TRUE(calls_of("sc.exe").empty());
  EXPECT_EQ(map_text(), "<none>");

  // The map keeps the name as the page passed it, with the exact mode, and restores exactly that.
  ASSERT_TRUE(shell::invoke_command("startup_set_service", {{"name", "cdpsvc"}, {"manual", true}}));
  // CDPSvc starts delayed, and the stored word says so; plain "auto" would lose the delay on the
  // way back.
  EXPECT_EQ(Json::parse(map_text()), Json::parse(R"({"cdpsvc": "delayed-auto"})"));
  EXPECT_EQ(start_of("CDPSvc"), 3u);
  ASSERT_TRUE(shell::invoke_command("startup_set_service", {{"name", "CDPSvc"}, {"manual", true}}));
  EXPECT_EQ(Json::parse(map_text()), Json::parse(R"({"cdpsvc": "delayed-auto"})"));  // manual now: nothing new to keep
  ASSERT_TRUE(shell::invoke_command("startup_set_service", {{"name", "cdpsvc"}, {"manual", false}}));
  EXPECT_EQ(start_of("CDPSvc"), 2u);
  EXPECT_TRUE(winsim::find_service("CDPSvc")->delayed);
  EXPECT_EQ(Json::parse(map_text()), Json::object());
}

TEST_F(StartupServicesTest, SwitchingBackPutsBackTheExactStartType) {
  register_programs_commands();
  struct Case {
    std::string name;
    std::uint32_t start;
    bool delayed;
  };
  // The four modes a switch can remember. Automatic and delayed share Start 2 and differ only in
  // the DelayedAutostart value.
  const std::vector<Case> cases = {
      {"ModeAuto", 2, false}, {"ModeDelayed", 2, true}, {"ModeManual", 3, false}, {"ModeDisabled", 4, false}};
  for (const Case& c : cases) {
    auto key = platform::reg_create(RegRoot::local_machine, "SYSTEM\\CurrentControlSet\\Services\\" + c.name);
    ASSERT_TRUE(key && key->set_value("Start", platform::reg_dword(c.start)) &&
                key->set_value("DelayedAutostart", platform::reg_dword(c.delayed ? 1 : 0)));
  }
  auto set = [](const std::string& name, bool manual) {
    auto answer = shell::invoke_command("startup_set_service", {{"name", name}, {"manual", manual}});
    EXPECT_TRUE(answer) << answer.error();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set(c.name, true);
    EXPECT_EQ(start_of(c.name), 3u);
    set(c.name, true);  // manual through the first switch: what was there before it stays remembered
    // The second switch to manual finds the service already manual. Had it stored that, ModeAuto
    // would come back as 3 instead of 2.
    EXPECT_EQ(start_of(c.name), 3u);
    set(c.name, false);
    EXPECT_EQ(start_of(c.name), c.start);
    EXPECT_EQ(winsim::find_service(c.name)->delayed, c.delayed);
  }
  // After every service has been restored, the map is an empty object.
  EXPECT_EQ(Json::parse(map_text()), Json::object());
  // A remembered mode that no switch records is never handed to sc.exe.
  ASSERT_TRUE(platform::write_file_atomic(changed_services_path(), R"({"ModeManual": "boot"})"));
  set("ModeManual", false);
  // "boot" is not a mode that can be restored, so it is treated as if nothing were remembered, and
  // the service becomes automatic (2).
  EXPECT_EQ(start_of("ModeManual"), 2u);
}

}  // namespace
}  // namespace quorvant::programs
