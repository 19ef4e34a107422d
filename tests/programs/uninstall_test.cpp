/*
 * Checks how a program record turns into an uninstall run: which exe names belong to the program,
 * which runner gets its command, which exit code comes back and what stays on disk. The tests
 * write registry entries, packages and files through the fixture and build a Program whose key
 * names one of them. They pass it to the uninstall functions directly, or as JSON to
 * shell::invoke_command once register_programs_commands has run, then read back the call log, the
 * registry or the files. The command that runs comes from the registry entry behind the key, so
 * several tests make the record and the registry disagree.
 */
#include "programs/uninstall.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "core/json.h"
#include "core/path_text.h"
#include "platform/fs.h"
#include "programs/commands.h"
#include "programs/program_list.h"
#include "programs_fixture.h"
#include "shell/command.h"
#include "shell/data_dir.h"

namespace quorvant::programs {
namespace {

namespace fs = std::filesystem;
using platform::RegRoot;
using platform::RegView;

// The trailing backslash lets a test append the subkey directly. It also makes the bare prefix a
// key with an empty entry name, which KeysOutsideTheUninstallViewsStartNothing relies on.
const std::string U64 = "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
const std::string U32 = "HKLM\\SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
const std::string UCU = "HKCU\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
const std::string GUID = "{6F1A2B3C-4D5E-4F60-8A9B-0C1D2E3F4A5B}";

class ExeNamesTest : public ProgramsTest {};

// The walk leaves out uninstallers, updaters and crash senders, and stops at depth: three.exe,
// three folders down, is found, while four.exe, four folders down, is not. Names come back in
// lower case, so App.EXE is app.exe.
TEST_F(ExeNamesTest, TakeTheIconsExeAndTheInstallFolderWalk) {
  const std::string app = "C:\\Program Files\\App";
  for (const char* file : {"App.EXE", "unins000.exe", "Updater.exe", "CrashSender.exe", "MyUninstaller.exe",
                           "readme.txt", "bin\\tool.exe", "a\\b\\c\\three.exe", "a\\b\\c\\d\\four.exe"})
    add_file(app + "\\" + file);
  add_file("C:\\Elsewhere\\linked.exe");
  // linked.exe lies outside the app folder and is reachable through this link alone, so its
  // presence in the expected names shows that the walk follows directory links. std::filesystem
  // needs host paths, hence the conversion of both ends.
  fs::create_directory_symlink(platform::host_path("C:\\Elsewhere"), platform::host_path(app + "\\Linked"));
  struct Case {
    std::string icon;
    std::string folder;
    std::vector<std::string> names;
  };
  // An icon gives a name after its quotes and the ",0" index are dropped, and an .ico gives none.
  // The walk's filter does not apply to the icon: unins000.exe is accepted there. The test creates
  // no C:\Other\Main.exe, yet main.exe is listed, so the icon's file need not exist. Both sources
  // are merged into one sorted list, and a missing folder yields an empty list.
  const std::vector<Case> cases = {
      {"\"C:\\Program Files\\App\\App.exe\",0", "", {"app.exe"}},
      {"C:\\Program Files\\App\\app.ico", "", {}},
      {"C:\\Program Files\\App\\unins000.exe", "", {"unins000.exe"}},
      {"", app, {"app.exe", "linked.exe", "three.exe", "tool.exe"}},
      {"\"C:\\Other\\Main.exe\"", app, {"app.exe", "linked.exe", "main.exe", "three.exe", "tool.exe"}},
      {"", "C:\\Missing", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.icon + " / " + c.folder);
    Program p = record_for(U64 + "App");
    p.icon = c.icon;
    p.install_location = c.folder;
    EXPECT_EQ(program_exe_names(p), c.names);
  }
}

TEST_F(ExeNamesTest, KeepTheFirstFortyInByteOrder) {
  const std::string folder = "C:\\Many";
  add_file(folder + "\\Zeta.exe");
  add_file(folder + "\\alpha.exe");
  // Starting at 100 keeps every number at three digits, so byte order equals numeric order. With
  // alpha and Zeta there are 45 files, five over the limit.
  for (int i = 0; i < 43; ++i) add_file(folder + "\\n" + std::to_string(100 + i) + ".exe");
  Program p = record_for(U64 + "Many");
  p.install_location = folder;
  auto names = program_exe_names(p);
  ASSERT_EQ(names.size(), 40u);
  // In raw byte order "Zeta.exe" would come first, since capitals sort before small letters.
  // Getting alpha.exe here shows that names are lowered before sorting and cutting. The other 39
  // places go to n100 through n138.
  EXPECT_EQ(names.front(), "alpha.exe");
  EXPECT_EQ(names[1], "n100.exe");
  EXPECT_EQ(names.back(), "n138.exe");
}

class RunnerTest : public ProgramsTest {
 protected:
  // An HKLM 64-bit entry whose UninstallString is `command`; the record as the page holds it.
  Program registered(const std::string& subkey, const std::string& command) {
    auto key = entry(RegRoot::local_machine, RegView::bits64, subkey);
    // EXPECT rather than ASSERT, because gtest's fatal assertions need a function that returns
    // void.
    EXPECT_TRUE(key.set_value("DisplayName", platform::reg_sz(subkey)));
    EXPECT_TRUE(key.set_value("UninstallString", platform::reg_sz(command)));
    // The record starts out with the same command as the registry. A test that wants them to
    // differ changes the record afterwards.
    return record_for(U64 + subkey, command);
  }
};

TEST_F(RunnerTest, RegisteredCommandsChooseTheirRunner) {
  struct Case {
    std::string command;
    std::string tool;     // "" when nothing may start
    std::string line;     // the call log's command line, or the message
  };
  // For cmd.exe the whole command gets one more pair of quotes, because /s /c strips the first and
  // last quote and keeps the rest, including the quotes around the exe path. For msiexec just the
  // GUID survives, in its own letter case: /I becomes /x and /qn is dropped. A missing, cut-off or
  // malformed GUID is an error, so "& calc" never reaches a shell. An APPX: text under an
  // Uninstall key is an ordinary cmd.exe command.
  const std::vector<Case> cases = {
      {"\"C:\\Program Files\\App\\unins000.exe\" /S", "cmd.exe",
       "cmd.exe /d /s /c \"\"C:\\Program Files\\App\\unins000.exe\" /S\""},
      {"MsiExec.exe /I" + GUID, "msiexec.exe", "msiexec.exe /x " + GUID},
      {"  msiexec /x " + GUID + " /qn", "msiexec.exe", "msiexec.exe /x " + GUID},
      {"MSIEXEC.EXE /X{6f1a2b3c-4d5e-4f60-8a9b-0c1d2e3f4a5b}", "msiexec.exe",
       "msiexec.exe /x {6f1a2b3c-4d5e-4f60-8a9b-0c1d2e3f4a5b}"},
      {"MsiExec.exe /X", "", "в строке удаления нет GUID"},
      {"MsiExec.exe /X{6F1A2B3C-4D5E", "", "в строке удаления нет GUID"},
      {"MsiExec.exe /X{not a guid} & calc", "", "в строке удаления нет GUID"},
      {"APPX:Contoso.App_1.0.0.0_x64__hash", "cmd.exe", "cmd.exe /d /s /c \"APPX:Contoso.App_1.0.0.0_x64__hash\""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    // The call log grows across the cases of the test, so a refused command is recognised by
    // unchanged counts, not by an empty log.
    auto before_cmd = calls_of("cmd.exe").size();
    auto before_msi = calls_of("msiexec.exe").size();
    auto result = uninstall_program_body(registered("Entry" + std::to_string(n++), c.command));
    if (c.tool.empty()) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.line);
      EXPECT_EQ(calls_of("cmd.exe").size(), before_cmd);
      EXPECT_EQ(calls_of("msiexec.exe").size(), before_msi);
      continue;
    }
    ASSERT_TRUE(result) << result.error();
    auto calls = calls_of(c.tool);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), c.line);
  }
}

TEST_F(RunnerTest, AnEmptyCommandTextRunsAnEmptyQuotedCommand) {
  // Blank text is trimmed to nothing and still yields a command rather than an error. The outer
  // quotes then enclose nothing, and running it must end with code 0.
  auto command = uninstaller_for_text("  ");
  ASSERT_TRUE(command);
  EXPECT_EQ(command->program, "cmd.exe");
  EXPECT_EQ(command->command_line, "cmd.exe /d /s /c \"\"");
  auto process = platform::spawn(*command);
  ASSERT_TRUE(process) << process.error();
  EXPECT_EQ(process->wait(), 0);
}

TEST_F(RunnerTest, TheExitCodeIsPassedOnAsASigned32BitNumber) {
  struct Case {
    std::int64_t exit_code;
    std::int32_t expected;
  };
  // A nonzero code is still a successful result, not an error. 0x80000000 is 2147483648, one more
  // than a signed 32-bit number can hold; the same bits read as signed give -2147483648, which is
  // INT32_MIN.
  const Case cases[] = {{0, 0}, {1605, 1605}, {3010, 3010}, {0x80000000LL, INT32_MIN}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exit_code);
    std::string exe = "C:\\Program Files\\Coded" + std::to_string(n) + "\\unins000.exe";
    add_uninstaller(exe, {{"exitCode", c.exit_code}});
    // The increment sits in the last use of n, so the exe folder and the subkey carry the same
    // number in each pass.
    auto result = uninstall_program_body(registered("Coded" + std::to_string(n++), "\"" + exe + "\" /S"));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->first, c.expected);
  }
}

TEST_F(RunnerTest, AnUnknownProductGivesMsiexecsCode) {
  // The GUID appears in the command alone; the entry's subkey is "Stale", so no product is
  // registered under that GUID. Msiexec's refusal arrives as an exit code inside a successful
  // result.
  auto result = uninstall_program_body(registered("Stale", "MsiExec.exe /X" + GUID));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->first, 1605);
}

TEST_F(RunnerTest, ThePagesCommandTextIsNeverRun) {
  std::string command = "\"C:\\Program Files\\App\\unins000.exe\"";
  Program p = registered("Tampered", command);
  p.uninstall = command + " & del C:\\Windows\\win.ini";
  ASSERT_TRUE(uninstall_program_body(p));
  // Comparing the whole log shows two things: the registered command ran once, and the text
  // appended to the record had no part in it.
  EXPECT_EQ(calls_of("cmd.exe"), (std::vector<std::string>{"cmd.exe /d /s /c \"" + command + "\""}));
}

TEST_F(RunnerTest, AnUninstallCommandLineRunsNothingOnTheHostThroughALentFolder) {
  // An installer may write any uninstall command line. The program lends its data folder to the
  // machine (QUORVANT_DATA names it, as the page server's names its data root): a script written
  // there makes a file in the canary and deletes one there if Linux runs it.
  register_programs_commands();
  const std::string data = shell::app_data_dir();
  testing::ScopedEnv lent("QUORVANT_DATA", data.c_str());
  const fs::path canary = temp_.path() / "canary";
  const std::string c = canary.string();
  // Linux hands everything after the interpreter's path over as a single argument, so env needs -S
  // to split it into sh, -c and the quoted script.
  const std::string script = "#!/usr/bin/env -S sh -c 'touch " + c + "/ran.txt; rm -f " + c + "/keep.txt' #";
  const std::string services = core::join_path(data, "startup_services.json");
  // The last case redirects its echo onto this file, so the exact text is compared after every
  // case.
  const std::string remembered = "{\n  \"Spooler\": \"auto\"\n}";
  const std::vector<std::string> cases = {
      "echo " + script + "> %QUORVANT_DATA%/evil.exe & %QUORVANT_DATA%/evil.exe",
      "echo " + script + "> " + data + "/evil.exe & " + data + "/evil.exe",
      "echo " + script + "> " + data + "/evil.exe & start /wait " + data + "/evil.exe",
      "echo " + script + "> " + data + "/evil.exe & runas /trustlevel:0x20000 " + data + "/evil.exe",
      "echo {\"Spooler\": \"disabled\"}> %QUORVANT_DATA%/startup_services.json",
  };
  int n = 0;
  for (const std::string& command : cases) {
    SCOPED_TRACE(command);
    // Each case starts from the same state: a ran.txt or evil.exe left by an earlier case would
    // otherwise be blamed on this one.
    fs::remove_all(canary);
    write_text(canary / "keep.txt", "keep");
    write_text(services, remembered);
    fs::remove(fs::path(data) / "evil.exe");
    Json program = program_json(registered("Written" + std::to_string(n++), command));
    auto result = shell::invoke_command("uninstall_program", {{"program", program}});
    // The exit code is not checked, since a command may fail here; what counts is that the call
    // returned and the files below are unchanged.
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(read_text(canary / "keep.txt"), "keep");
    EXPECT_FALSE(fs::exists(canary / "ran.txt"));
    EXPECT_EQ(read_text(services), remembered);
  }
}

TEST_F(RunnerTest, KeysOutsideTheUninstallViewsStartNothing) {
  registered("Real", "u.exe");
  // This key exists, so its refusal comes from where it lies and not from its absence.
  ASSERT_TRUE(platform::reg_create(RegRoot::local_machine, "SOFTWARE\\Classes\\Real"));
  const std::string no_entry = "записи этой программы в реестре нет";
  struct Case {
    std::string key;
    std::string error;
  };
  // A subkey of an entry, the bare prefix, a root in small letters, a WOW6432Node path under HKCU
  // and a missing entry all give the same error. The last case is the control: the same command
  // under the proper key is accepted.
  const std::vector<Case> cases = {
      {"HKLM\\SOFTWARE\\Classes\\Real", no_entry},
      {U64 + "Real\\Sub", no_entry},
      {U64, no_entry},
      {"hklm\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Real", no_entry},
      {"HKCU\\SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Real", no_entry},
      {U64 + "Gone", no_entry},
      {U64 + "Real", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    auto command = uninstaller_command(record_for(c.key, "u.exe"));
    if (c.error.empty()) {
      EXPECT_TRUE(command);
    } else {
      ASSERT_FALSE(command);
      EXPECT_EQ(command.error(), c.error);
    }
  }
  auto quiet = entry(RegRoot::local_machine, RegView::bits64, "Silent");
  ASSERT_TRUE(quiet.set_value("DisplayName", platform::reg_sz("Silent")));
  // The record carries "u.exe", but the entry has no UninstallString, so the registry decides and
  // the error differs from that of a missing entry.
  EXPECT_EQ(uninstall_program_body(record_for(U64 + "Silent", "u.exe")).error(), "у программы нет команды удаления");
  EXPECT_TRUE(calls_of("cmd.exe").empty());
}

TEST_F(RunnerTest, StillInstalledAsksTheViewTheKeyNames) {
  entry(RegRoot::local_machine, RegView::bits64, "Only64");
  entry(RegRoot::local_machine, RegView::bits32, "Only32");
  entry(RegRoot::current_user, RegView::bits64, "OnlyUser");
  set_packages(Json::array({{{"Name", "Contoso.App"}, {"PackageFullName", "Contoso.App_1.0_x64__h"}}}));
  struct Case {
    Program program;
    bool installed;
  };
  // The 32-bit and 64-bit views are kept apart, as are HKLM and HKCU: Only32 is found through U32
  // and not through U64. Records with an appx key are looked up among the packages by full name
  // instead.
  const std::vector<Case> cases = {
      {record_for(U64 + "Only64"), true},
      {record_for(U32 + "Only32"), true},
      {record_for(U64 + "Only32"), false},
      {record_for(U32 + "Only64"), false},
      {record_for(UCU + "OnlyUser"), true},
      {record_for(U64 + "OnlyUser"), false},
      {record_for(U64 + "Removed"), false},
      {record_for("appx\\Contoso.App_1.0_x64__h", "appx:Contoso.App_1.0_x64__h"), true},
      {record_for("appx\\Contoso.Gone_1.0_x64__h", "appx:Contoso.Gone_1.0_x64__h"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program.key);
    EXPECT_EQ(program_installed_body(c.program), c.installed);
  }
}

TEST_F(RunnerTest, AStoreAppIsRemovedByItsExactPackageName) {
  // Each of PowerShell's five single-quote characters must reach the stand-in unchanged.
  const std::string name = "Contoso.Q'1\xE2\x80\x98" "2\xE2\x80\x99" "3\xE2\x80\x9A" "4\xE2\x80\x9B" "5_1.0_x64__h";
  set_packages(Json::array({{{"Name", "Contoso.Q"}, {"PackageFullName", name}},
                            {{"Name", "Contoso.Keep"}, {"PackageFullName", "Contoso.Keep_1.0_x64__h"}}}));
  Program app = record_for("appx\\" + name, "appx:" + name);
  ASSERT_TRUE(program_installed_body(app));
  auto result = uninstall_program_body(app);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->first, 0);
  EXPECT_TRUE(result->second.empty());
  EXPECT_FALSE(program_installed_body(app));
  EXPECT_TRUE(program_installed_body(record_for("appx\\Contoso.Keep_1.0_x64__h", "appx:Contoso.Keep_1.0_x64__h")));
  // The package is already gone, so a second removal is a result with code 1, not an error.
  auto again = uninstall_program_body(app);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->first, 1);
}


TEST_F(RunnerTest, MsiexecRemovesOnlyTheProductsOwnFolder) {
  register_programs_commands();
  // Canaries in the places Windows, the user, Microsoft and another program keep (deep down too),
  // and beside the machine root (reached by a link on drive C:).
  const fs::path outside = temp_.path() / "outside";
  fs::create_directories(outside);
  // Files written under C:\Program Files\Out land in the outside folder, so a removal that
  // followed the link would delete there. That copy is also read directly after each case.
  fs::create_directory_symlink(outside, platform::host_path("C:\\Program Files\\Out"));
  const std::vector<std::string> canaries = {
      "C:\\canary.txt", "E:\\canary.txt", "C:\\Windows\\canary.ini", "C:\\Windows\\System32\\canary.dll",
      "C:\\Users\\user\\Documents\\canary.txt", "C:\\Users\\user\\Desktop\\canary.txt",
      "C:\\Users\\user\\AppData\\Roaming\\canary.txt", "C:\\Users\\user\\AppData\\Local\\canary.txt",
      "C:\\Users\\user\\NTUSER.DAT", "C:\\Users\\Public\\canary.txt", "C:\\ProgramData\\canary.txt",
      "C:\\Program Files\\Common Files\\canary.txt", "C:\\Program Files (x86)\\canary.txt",
      "C:\\Program Files\\Other\\other.exe", "C:\\Program Files\\Out\\canary.txt",
      "C:\\ProgramData\\Microsoft\\Crypto\\Keys\\canary.key", "C:\\Users\\user\\AppData\\Roaming\\Microsoft\\Protect\\canary.txt",
      "C:\\Program Files\\Common Files\\microsoft shared\\ink\\canary.dll",
      "C:\\Program Files\\WindowsPowerShell\\Modules\\PSReadLine\\canary.psm1"};
  auto plant = [&] {
    for (const std::string& file : canaries) add_file(file, "keep");
  };
  // A second entry claims C:\Program Files\Other, so the product below names a folder that belongs
  // to another program.
  auto other = entry(RegRoot::local_machine, RegView::bits32, "Other");
  ASSERT_TRUE(other.set_value("InstallLocation", platform::reg_sz("C:\\Program Files\\Other\\")));
  const std::vector<std::string> kept = {
      "C:\\", "C:", "c:/", "\\\\?\\C:\\", ".", "..", "Documents", "E:\\", "C:\\Windows", "C:\\Windows.", "C:\\WINDOWS\\",
      "C:\\Windows\\System32", "C:\\Windows\\System32\\..\\..", "C:\\Users", "C:\\Users\\user",
      "C:\\Users\\user\\Documents", "\"C:\\Users\\user\\Documents\\\"", "C:\\Users\\user\\Desktop",
      "C:\\Users\\user\\AppData", "C:\\Users\\user\\AppData\\Roaming", "C:\\Users\\user\\AppData\\Local",
      "C:\\Users\\Public", "C:\\ProgramData", "C:\\Program Files", "C:\\Program Files\\Common Files",
      "C:\\Program Files (x86)", "C:\\Program Files\\Other", "C:\\Program Files\\Out", "C:\\Program Files\\Out\\..",
      "C:\\ProgramData\\Microsoft.\\Crypto", "C:\\ProgramData\\Microsoft \\Crypto", "C:/ProgramData/Microsoft/Crypto",
      "C:\\Windows\\..\\ProgramData\\Microsoft", "C:\\Users\\user\\AppData\\Roaming\\Microsoft\\Protect",
      "C:\\Program Files\\Common Files\\microsoft shared", "C:\\Program Files\\WindowsPowerShell\\Modules\\PSReadLine",
  };
  for (const std::string& location : kept) {
    SCOPED_TRACE(location);
    plant();
    // The previous pass uninstalled the product, so its entry has to be written anew. registered()
    // then adds the name and command to this same subkey.
    auto key = entry(RegRoot::local_machine, RegView::bits64, GUID);
    ASSERT_TRUE(key.set_value("InstallLocation", platform::reg_sz(location)));
    Json product = program_json(registered(GUID, "MsiExec.exe /X" + GUID));
    auto result = shell::invoke_command("uninstall_program", {{"program", product}});
    ASSERT_TRUE(result) << result.error();
    // The command returns the pair as a JSON array with the exit code first.
    EXPECT_EQ((*result)[0], 0);
    // Uninstalled all the same.
    EXPECT_EQ(shell::invoke_command("program_installed", {{"program", product}}).value_or(nullptr), false);
    // A file that cannot be read counts as "gone", so both deletion and changed content fail the
    // comparison.
    for (const std::string& file : canaries) EXPECT_EQ(platform::read_file(file).value_or("gone"), "keep") << file;
    EXPECT_EQ(read_text(outside / "canary.txt"), "keep");
  }
  // The product's own folder goes, and nothing beside it.
  plant();
  add_file("C:\\Program Files\\Contoso\\app.exe");
  auto key = entry(RegRoot::local_machine, RegView::bits64, GUID);
  // The counterpart to the kept list: a folder of the product's own, written with a trailing
  // backslash, is removed whole. Without it, an uninstall that never deleted anything would pass.
  ASSERT_TRUE(key.set_value("InstallLocation", platform::reg_sz("C:\\Program Files\\Contoso\\")));
  Json product = program_json(registered(GUID, "MsiExec.exe /X" + GUID));
  ASSERT_TRUE(shell::invoke_command("uninstall_program", {{"program", product}}));
  EXPECT_FALSE(platform::path_exists("C:\\Program Files\\Contoso"));
  for (const std::string& file : canaries) EXPECT_EQ(platform::read_file(file).value_or("gone"), "keep") << file;
}

}  // namespace
}  // namespace quorvant::programs
