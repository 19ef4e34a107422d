/*
 * Checks how Uninstall registry entries and package-script output become program records. The
 * machine tests fill the simulated registry and package files through the ProgramsTest helpers,
 * then list programs and compare ids, names or JSON text. The output parser and the sort are also
 * tested alone, on plain strings and hand-made records. ProgramsTest empties the Uninstall views
 * and package files first, so a whole-list comparison holds only what the test wrote.
 */
#include "programs/program_list.h"

#include <gtest/gtest.h>

#include "core/json.h"
#include "programs/store_apps.h"
#include "programs_fixture.h"

namespace quorvant::programs {
namespace {

using platform::RegRoot;
using platform::RegValue;
using platform::RegView;

// The pointer refers into `list`, so the list must outlive it unchanged. Null means no record has
// that id.
const Program* find_id(const std::vector<Program>& list, const std::string& id) {
  for (const Program& p : list)
    if (p.id == id) return &p;
  return nullptr;
}

RegValue raw(std::uint32_t type, std::string bytes) { return RegValue{type, std::move(bytes)}; }

class ProgramListTest : public ProgramsTest {};

TEST_F(ProgramListTest, EntriesBecomeRecordsOrAreSkipped) {
  struct Case {
    std::string subkey;
    std::vector<std::pair<std::string, RegValue>> values;
    bool listed;
    std::string uninstall;         // expected, when listed
    Json size;                     // expected sizeMb
    std::string install_location;  // expected
    std::string name;              // expected name; "" means the case's DisplayName
  };
  using Values = std::vector<std::pair<std::string, RegValue>>;
  // The default size is JSON null, the form of an unknown size, which is not the same as 0.0.
  auto listed = [](std::string subkey, Values values, std::string uninstall, Json size = nullptr,
                   std::string location = "", std::string name = "") {
    return Case{std::move(subkey), std::move(values), true, std::move(uninstall), std::move(size), std::move(location),
                std::move(name)};
  };
  auto skipped = [](std::string subkey, Values values) {
    return Case{std::move(subkey), std::move(values), false, "", nullptr, "", ""};
  };
  // With WindowsInstaller set and both uninstall strings empty, the command is built from this
  // braced GUID subkey. "MsiPlain" has the same flag but no such subkey, so it ends up without a
  // command and is skipped.
  const std::string msi = "{11111111-2222-3333-4444-555555555555}";
  auto named = [](std::string name, std::string command) {
    return std::vector<std::pair<std::string, RegValue>>{{"DisplayName", platform::reg_sz(name)},
                                                         {"UninstallString", platform::reg_sz(command)}};
  };
  auto with = [](std::vector<std::pair<std::string, RegValue>> v, std::string name, RegValue value) {
    v.emplace_back(std::move(name), std::move(value));
    return v;
  };
  // Sizes go in as KB and come out as MB with one decimal: 1536 / 1024 = 1.5, 100 / 1024 = 0.098
  // gives 0.1, and 51 / 1024 = 0.0498 gives 0.0. SystemComponent hides an entry only as a
  // well-formed number: the big-endian bytes 0, 0, 0, 1 read as 1, while the text "1" and a
  // three-byte DWORD are ignored.
  const std::vector<Case> cases = {
      listed(msi, with(with(named("Msi App", ""), "QuietUninstallString", platform::reg_sz("")), "WindowsInstaller",
                 platform::reg_dword(1)), "MsiExec.exe /X" + msi),
      skipped("MsiPlain", with(named("Msi Plain", ""), "WindowsInstaller", platform::reg_dword(1))),
      listed("QuietOnly", with(named("Quiet Only", ""), "QuietUninstallString", platform::reg_sz("q.exe /S")),
       "q.exe /S"),
      skipped("NoName", named("", "u.exe")),
      skipped("NoCommand", named("No Command", "  ")),
      listed("SysText", with(named("Sys Text", "u.exe"), "SystemComponent", platform::reg_sz("1")), "u.exe"),
      skipped("SysDword", with(named("Sys Dword", "u.exe"), "SystemComponent", platform::reg_dword(1))),
      skipped("SysBig",
              with(named("Sys Big", "u.exe"), "SystemComponent", raw(platform::REG_TYPE_DWORD_BIG_ENDIAN, {0, 0, 0, 1}))),
      listed("SysShort", with(named("Sys Short", "u.exe"), "SystemComponent", raw(platform::REG_TYPE_DWORD, {1, 0, 0})),
       "u.exe"),
      skipped("Child", with(named("Child", "u.exe"), "ParentKeyName", platform::reg_sz("Parent"))),
      skipped("Security", with(named("Security", "u.exe"), "ReleaseType", platform::reg_sz("Security Update"))),
      skipped("Hotfix", with(named("Hotfix", "u.exe"), "ReleaseType", platform::reg_sz("Hotfix"))),
      listed("Pack", with(named("Pack", "u.exe"), "ReleaseType", platform::reg_sz("Service Pack")), "u.exe"),
      listed("Size1536", with(named("Size1536", "u.exe"), "EstimatedSize", platform::reg_dword(1536)), "u.exe", 1.5),
      listed("Size100", with(named("Size100", "u.exe"), "EstimatedSize", platform::reg_dword(100)), "u.exe", 0.1),
      listed("Size51", with(named("Size51", "u.exe"), "EstimatedSize", platform::reg_dword(51)), "u.exe", 0.0),
      listed("SizeText", with(named("SizeText", "u.exe"), "EstimatedSize", platform::reg_sz("1536")), "u.exe"),
      listed("Quoted", with(named("Quoted", "u.exe"), "InstallLocation", platform::reg_sz("\"C:\\Program Files\\App\\\"")),
             "u.exe", nullptr, "C:\\Program Files\\App"),
      listed("Root", with(named("Root", "u.exe"), "InstallLocation", platform::reg_sz("C:\\")), "u.exe", nullptr,
       "C:"),
      listed("Multi", {{"DisplayName", platform::reg_multi_sz({"Multi", "Name"})}, {"UninstallString", platform::reg_sz("u.exe")}},
             "u.exe", nullptr, "", "Multi\nName"),
      listed("Padded", named("  Padded\t", "  u.exe  "), "u.exe", nullptr, "", "Padded"),
  };

  // All entries are written before the list is read once. Their names must stay distinct, because
  // entries with the same name and version are merged and one case would hide another.
  for (const Case& c : cases) {
    auto key = entry(RegRoot::local_machine, RegView::bits64, c.subkey);
    for (const auto& [name, value] : c.values) ASSERT_TRUE(key.set_value(name, value));
  }
  std::vector<Program> list = registry_programs();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subkey);
    const Program* p = find_id(list, "HKLM|256|" + c.subkey);
    ASSERT_EQ(p != nullptr, c.listed);
    if (!p) continue;
    EXPECT_EQ(p->uninstall, c.uninstall);
    EXPECT_EQ(program_json(*p)["sizeMb"], c.size);
    EXPECT_EQ(p->install_location, c.install_location);
    // Set just for the cases whose name changes: a multi-string is joined with line breaks, and
    // padding is trimmed.
    if (!c.name.empty()) {
      EXPECT_EQ(p->name, c.name);
    }
    EXPECT_EQ(p->key, "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + c.subkey);
  }
}

// Name and version decide what counts as a duplicate, with letter case folded for Cyrillic too.
// The 64-bit machine view comes first, so Same64 survives the three spellings; "Other" 1.0 and
// "OTHER" 2.0 differ in version and both stay.
TEST_F(ProgramListTest, OneNameAndVersionIsListedOnceWhateverItsLetterCase) {
  auto set = [](platform::RegKey key, const char* name, const char* version) {
    ASSERT_TRUE(key.set_value("DisplayName", platform::reg_sz(name)));
    ASSERT_TRUE(key.set_value("DisplayVersion", platform::reg_sz(version)));
    ASSERT_TRUE(key.set_value("UninstallString", platform::reg_sz("u.exe")));
  };
  set(entry(RegRoot::local_machine, RegView::bits64, "Same64"), "Ёлка Tool", "1.0");
  set(entry(RegRoot::local_machine, RegView::bits32, "Same32"), "ёЛКА TOOL", "1.0");
  set(entry(RegRoot::current_user, RegView::bits64, "SameUser"), "ёлка tool", "1.0");
  set(entry(RegRoot::local_machine, RegView::bits64, "Other64"), "Other", "1.0");
  set(entry(RegRoot::local_machine, RegView::bits32, "Other32"), "OTHER", "2.0");
  std::vector<std::string> ids;
  for (const Program& p : registry_programs()) ids.push_back(p.id);
  // The order is by view and then by subkey, not by name, so Other64 precedes Same64 although it
  // was written later.
  EXPECT_EQ(ids, (std::vector<std::string>{"HKLM|256|Other64", "HKLM|256|Same64", "HKLM|512|Other32"}));
}

// The JSON is compared as text, so a change in key order or number format, such as 2 for 2.0,
// fails the test.
TEST_F(ProgramListTest, RecordsAreWrittenWithTheirKeysInOrder) {
  auto key = entry(RegRoot::local_machine, RegView::bits32, "App32");
  ASSERT_TRUE(key.set_value("DisplayName", platform::reg_sz("App")));
  ASSERT_TRUE(key.set_value("Publisher", platform::reg_sz("Pub")));
  ASSERT_TRUE(key.set_value("DisplayVersion", platform::reg_sz("1.0")));
  ASSERT_TRUE(key.set_value("InstallLocation", platform::reg_expand_sz("%ProgramFiles%\\App\\")));
  ASSERT_TRUE(key.set_value("UninstallString", platform::reg_sz("C:\\Apps\\App\\u.exe")));
  ASSERT_TRUE(key.set_value("EstimatedSize", platform::reg_dword(2048)));
  ASSERT_TRUE(key.set_value("DisplayIcon", platform::reg_sz("C:\\Apps\\App\\app.exe,0")));
  ASSERT_TRUE(key.set_value("InstallDate", platform::reg_sz("20240101")));
  auto list = registry_programs();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(core::to_compact(program_json(list[0])),
            R"({"id":"HKLM|512|App32","name":"App","publisher":"Pub","version":"1.0",)"
            R"("installLocation":"%ProgramFiles%\\App","uninstall":"C:\\Apps\\App\\u.exe","sizeMb":2.0,)"
            R"("icon":"C:\\Apps\\App\\app.exe,0","installDate":"20240101",)"
            R"("key":"HKLM\\SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\App32"})");

  // A store app has no registry entry, so its full name serves in the id, in the uninstall command
  // after "appx:" and in the key.
  auto apps = store_apps_from_output(R"([{"n":" Photo Editor ","f":"Contoso.Photo_1.0.0.0_x64__abc","p":"Contoso","v":"1.0.0.0"}])");
  ASSERT_EQ(apps.size(), 1u);
  EXPECT_EQ(core::to_compact(program_json(apps[0])),
            R"({"id":"appx|0|Contoso.Photo_1.0.0.0_x64__abc","name":"Photo Editor","publisher":"Contoso",)"
            R"("version":"1.0.0.0","installLocation":"","uninstall":"appx:Contoso.Photo_1.0.0.0_x64__abc",)"
            R"("sizeMb":null,"icon":"","installDate":"","key":"appx\\Contoso.Photo_1.0.0.0_x64__abc"})");
}

// Names are lower-cased and compared by their UTF-8 bytes, not by alphabet: "я" is D1 8F and "ё"
// is D1 91, so "Яблоко" comes before "ёж".
TEST(SortPrograms, OrdersByLowerCasedBytesAndKeepsEqualNamesInOrder) {
  std::vector<Program> list;
  int n = 0;
  for (const char* name : {"Яблоко", "beta", "ёж", "alpha", "Альфа", "zeta", "ALPHA", "Beta"}) {
    Program p;
    p.name = name;
    // The id records the input position, which lets the result show that equal names keep their
    // order: alpha#3 stays ahead of ALPHA#6.
    p.id = std::to_string(n++);
    list.push_back(p);
  }
  sort_programs(list);
  std::vector<std::string> order;
  for (const Program& p : list) order.push_back(p.name + "#" + p.id);
  EXPECT_EQ(order, (std::vector<std::string>{"alpha#3", "ALPHA#6", "beta#1", "Beta#7", "zeta#5", "Альфа#4",
                                             "Яблоко#0", "ёж#2"}));
}

// A record needs a non-blank name and a non-empty full name, both strings; one without them is
// dropped and its neighbours stay. Publisher and version are optional, so "A" is listed although
// its p is a number and its v is null.
TEST(StoreAppsOutput, TakesOnlyRecordsWithANameAndAFullName) {
  struct Case {
    const char* output;
    std::vector<std::string> names;
  };
  // A lone object counts as a list of one, since ConvertTo-Json can write a single result without
  // an array. Error text and empty output give an empty list.
  const Case cases[] = {
      {R"({"n":"One","f":"One_1"})", {"One"}},
      {R"([{"n":"A","f":"A_1","p":5,"v":null},{"n":"  ","f":"B_1"},{"n":"C"},{"n":"D","f":7},"x",{"n":"E","f":""}])",
       {"A", "E"}},
      {"ConvertTo-Json : The input object cannot be bound.", {}},
      {"", {}},
      {"\xEF\xBB\xBF [{\"n\":\"Bom\",\"f\":\"Bom_1\"}] \r\n", {"Bom"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    std::vector<std::string> names;
    for (const Program& p : store_apps_from_output(c.output)) names.push_back(p.name);
    EXPECT_EQ(names, c.names);
  }
}

// The fields are set so that a package with an ordinary name is listed; a test then changes one
// field to see the row go. A Start-menu AppID begins with the family name, up to the "!".
Json package(const std::string& name, const std::string& publisher = "CN=Contoso Ltd., O=Contoso Ltd., C=US") {
  return {{"Name", name},
          {"PackageFullName", name + "_1.0.0.0_x64__hash"},
          {"PackageFamilyName", name + "_hash"},
          {"Publisher", publisher},
          {"Version", "1.0.0.0"},
          {"IsFramework", false},
          {"NonRemovable", false},
          {"SignatureKind", "Store"},
          {"PackageType", "Main"}};
}

Json changed(Json p, const std::string& key, const Json& value) {
  p[key] = value;
  return p;
}

TEST_F(ProgramListTest, StoreAppsComeFromThePackageScriptThroughTheStandIn) {
  // Framework, non-removable, system-signed and resource packages are dropped, as are the two
  // whose names begin with Microsoft in either letter case. The signature kind is compared without
  // case, so "store" is accepted.
  set_packages(Json::array({
      package("Contoso.PhotoEditorPro"),
      package("Fabrikam.Notes", "CN=33F0F141-36F3-4EC2-A77D-51B53D0BA0E4"),
      changed(package("Fabrikam.Runtime"), "IsFramework", true),
      changed(package("Fabrikam.Shell"), "NonRemovable", true),
      changed(package("Fabrikam.System"), "SignatureKind", "System"),
      changed(package("Fabrikam.LowerStore"), "SignatureKind", "store"),
      changed(package("Fabrikam.Language"), "PackageType", "Resource"),
      package("microsoft.windowsstore"),
      package("Microsoft.Windows.Photos"),
      package("NoPrefix3DViewer"),
  }));
  // A Start-menu name wins over one made from the package name, and its AppID is matched without
  // case. The second entry belongs to no package here and adds no row.
  set_start_apps(Json::array({{{"AppID", "FABRIKAM.NOTES_hash!App"}, {"Name", "Заметки"}},
                              {{"AppID", "Microsoft.Windows.Explorer"}, {"Name", "Проводник"}}}));
  std::vector<std::string> seen;
  for (const Program& p : store_apps()) seen.push_back(p.name + "|" + p.publisher + "|" + p.version + "|" + p.id);
  // Derived names lose the part before the dot and get a blank before a capital that follows a
  // small letter or digit: NoPrefix3DViewer gives "No Prefix3 DViewer", as its V follows a
  // capital. The publisher is the CN part, left empty when that is a bare GUID.
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "Photo Editor Pro|Contoso Ltd.|1.0.0.0|appx|0|Contoso.PhotoEditorPro_1.0.0.0_x64__hash",
                      "Заметки||1.0.0.0|appx|0|Fabrikam.Notes_1.0.0.0_x64__hash",
                      "Lower Store|Contoso Ltd.|1.0.0.0|appx|0|Fabrikam.LowerStore_1.0.0.0_x64__hash",
                      "No Prefix3 DViewer|Contoso Ltd.|1.0.0.0|appx|0|NoPrefix3DViewer_1.0.0.0_x64__hash",
                  }));
  // One PowerShell start has to deliver both the packages and the Start-menu names.
  EXPECT_EQ(calls_of("powershell.exe").size(), 1u);
}

TEST_F(ProgramListTest, AFaultyPackageScriptGivesWhatItCanAndNeverAnError) {
  set_packages(Json::array({package("Contoso.First"), package("Contoso.Second")}));
  struct Case {
    const char* fault;
    std::vector<std::string> names;
  };
  // The empty fault comes last to show that earlier failures leave nothing behind: both packages
  // are listed again.
  const Case cases[] = {{"object", {"First"}}, {"notJson", {}}, {"silent", {}}, {"", {"First", "Second"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    set_machine_setting("storeAppsFault", c.fault);
    std::vector<std::string> names;
    for (const Program& p : list_programs()) names.push_back(p.name);
    EXPECT_EQ(names, c.names);
  }
}

TEST_F(ProgramListTest, TheListAppendsStoreAppsAndSortsEverything) {
  auto key = entry(RegRoot::current_user, RegView::bits64, "Zed");
  ASSERT_TRUE(key.set_value("DisplayName", platform::reg_sz("Zed Editor")));
  ASSERT_TRUE(key.set_value("UninstallString", platform::reg_sz("u.exe")));
  key = entry(RegRoot::local_machine, RegView::bits64, "Same");
  ASSERT_TRUE(key.set_value("DisplayName", platform::reg_sz("Photo Editor Pro")));
  ASSERT_TRUE(key.set_value("UninstallString", platform::reg_sz("u.exe")));
  set_packages(Json::array({package("Contoso.PhotoEditorPro"), package("Contoso.Archiver")}));
  std::vector<std::string> ids;
  for (const Program& p : list_programs()) ids.push_back(p.id);
  // Both records named Photo Editor Pro are kept. Registry records go in before store apps and the
  // sort keeps equal names in order, so HKLM|256|Same comes first.
  EXPECT_EQ(ids, (std::vector<std::string>{"appx|0|Contoso.Archiver_1.0.0.0_x64__hash", "HKLM|256|Same",
                                           "appx|0|Contoso.PhotoEditorPro_1.0.0.0_x64__hash", "HKCU|0|Zed"}));
}

}  // namespace
}  // namespace quorvant::programs
