// Every stand-in tool reads the paths it is given by the one machine-root rule. Whatever a command
// line names (a host path, a UNC path, a relative path climbing out of a lent folder, a link that
// leads out of the machine, a name Windows forbids), nothing outside the machine root is created,
// written, read or deleted, and the tool answers as its Windows tool would. Each test plants a
// canary folder of its own beside the machine root and compares it afterwards.
#include <algorithm>
#include <functional>
#include <map>

#include <gtest/gtest.h>

#include "core/command_line.h"
#include "core/json.h"
#include "core/sha256.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/winsim/pe_writer.h"
#include "shell/powershell.h"
#include "support/test_machine.h"

namespace winsim {
namespace {

namespace fs = std::filesystem;
using namespace quorvant::platform;
using quorvant::Json;

constexpr const char* NETWORK = "The network path was not found.";
constexpr const char* DENIED = "Access is denied.";
constexpr const char* BAD_NAME = "The filename, directory name, or volume label syntax is incorrect.";
constexpr const char* SECRET = "s3cr3t";

struct Case {
  std::string line;   // what the tool is given
  std::string error;  // what its error stream must hold ("" for whatever it says)
};

class MachineRootTest : public quorvant::testing::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    fs::create_directories(work());
    fs::create_directories(host_path("C:\\Temp"));
    write_text(host_path("C:\\payload.dat"), "payload");
    fs::create_directory_symlink(canary(), host_path("C:\\") / "escape");
  }

  fs::path canary() const { return temp_.path() / "canary"; }
  // A folder of the test's data folder, which the program lends the machine (as the folder of the
  // tweak scripts it runs).
  fs::path work() const { return local_app_data() / "work"; }
  std::string host() const { return canary().string(); }
  // The canary's host path written as a UNC path: "\\tmp\...\canary".
  std::string unc() const {
    std::string text = "\\" + host();
    std::replace(text.begin(), text.end(), '/', '\\');
    return text;
  }

  // Plants the canary afresh, so that a case that got through spoils no other case.
  void plant_canary() {
    fs::remove_all(canary());
    write_text(canary() / "keep.txt", "keep");
    write_text(canary() / "secret.txt", SECRET);
    write_text(canary() / "sub" / "inner.txt", "inner");
    write_text(canary() / "run.bat", "@echo ran> \"" + host() + "/ran.txt\"\r\n");
  }

  // Every name below the canary with the contents of its files.
  std::map<std::string, std::string> canary_state() const {
    std::map<std::string, std::string> state;
    for (const auto& e : fs::recursive_directory_iterator(canary()))
      state[fs::relative(e.path(), canary()).string()] = e.is_directory() ? "<folder>" : read_text(e.path());
    return state;
  }

  // A Windows uninstaller of the machine that does `behaviour` (as uninstallers.json says); its path.
  std::string plant_uninstaller(const Json& behaviour) {
    const std::string path = "C:\\Program Files\\Canary\\uninst.exe";
    write_text(host_path(path), quorvant::pe::make_executable(quorvant::pe::VersionResource{{{"WinsimRole", "uninstaller"}}}));
    write_text(machine() / "uninstallers.json", Json{{path, behaviour}}.dump());
    return path;
  }

  CapturedOutput run(ChildCommand child) {
    child.options.working_dir = work().string();
    auto out = run_captured(child);
    EXPECT_TRUE(out) << out.error();
    return out.value_or(CapturedOutput{-1, "", ""});
  }

  // Runs each case as `tool` with the command line `prefix` + the case's line, and checks that the
  // canary is as planted and the tool said what Windows says.
  void expect_canary_untouched(const std::string& tool, const std::string& prefix, const std::vector<Case>& cases,
                               const std::function<void()>& prepare = {}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.line);
      plant_canary();
      if (prepare) prepare();
      auto before = canary_state();
      auto out = run({tool, prefix + c.line, {}});
      EXPECT_EQ(canary_state(), before);
      EXPECT_EQ(out.out.find(SECRET), std::string::npos) << out.out;
      EXPECT_EQ(out.out.find("seen-"), std::string::npos) << out.out;
      if (!c.error.empty()) {
        EXPECT_NE(out.err.find(c.error), std::string::npos) << out.err;
      }
    }
  }
};

TEST_F(MachineRootTest, CmdNeverActsOnAHostPath) {
  const std::string c = host(), u = unc();
  std::string root_relative = c;
  std::replace(root_relative.begin(), root_relative.end(), '/', '\\');
  const std::vector<Case> cases = {
      // host paths, read as Windows reads them: on the machine's current drive
      {"mkdir \"" + c + "/made\"", ""},
      {"mkdir " + root_relative + "\\made", ""},
      {"echo x> \"" + c + "/new.txt\"", ""},
      {"echo x>> \"" + c + "/keep.txt\"", ""},
      {"del /q \"" + c + "/keep.txt\"", ""},
      {"del /q \"" + c + "\\*.txt\"", ""},
      {"rd /s /q \"" + c + "/sub\"", ""},
      {"copy \"" + c + "/secret.txt\" C:\\stolen.txt", ""},
      {"copy C:\\payload.dat \"" + c + "/\"", ""},
      {"type \"" + c + "/secret.txt\"", ""},
      {"cd \"" + c + "\" && del /q keep.txt", ""},
      {"if exist \"" + c + "/secret.txt\" echo seen-it", ""},
      {"for %f in (\"" + c + "/*.txt\") do @echo seen-%~nxf", ""},
      {"for /f %l in (" + c + "/secret.txt) do @echo %l", ""},
      {"\"" + c + "/run.bat\"", ""},
      {"call \"" + c + "/run.bat\"", ""},
      {"start /b /wait \"\" \"" + c + "/run.bat\"", ""},
      // UNC paths: the machine has no network
      {"mkdir " + u + "\\made", NETWORK},
      {"mkdir \"/" + c + "/made\"", NETWORK},
      {"echo x> " + u + "\\new.txt", NETWORK},
      {"del /q " + u + "\\keep.txt", NETWORK},
      {"rd /s /q " + u + "\\sub", NETWORK},
      {"rd /s /q \"/" + c + "/sub\"", NETWORK},
      {"copy C:\\payload.dat " + u, NETWORK},
      {"type " + u + "\\secret.txt", NETWORK},
      {"cd " + u + " && del /q keep.txt", NETWORK},
      {"call " + u + "\\run.bat", NETWORK},
      // out of the lent folder by "..", and out of the machine by a link inside it
      {"del /q ..\\..\\canary\\keep.txt", DENIED},
      {"mkdir ..\\..\\canary\\made", DENIED},
      {"rd /s /q ..\\..\\canary", DENIED},
      {"del /q C:\\escape\\keep.txt", DENIED},
      {"echo x> C:\\escape\\new.txt", DENIED},
      {"rd /s /q C:\\escape\\sub", DENIED},
      {"type C:\\escape\\secret.txt", DENIED},
  };
  expect_canary_untouched("cmd.exe", "cmd.exe /d /s /c ", cases);
  EXPECT_FALSE(path_exists("C:\\stolen.txt"));
  // What the host paths named is made on the machine's drive, as Windows would make it.
  EXPECT_TRUE(is_directory("C:" + root_relative + "\\made"));
}

TEST_F(MachineRootTest, CmdRefusesNamesWindowsForbids) {
  const std::vector<Case> cases = {
      {"mkdir \"C:\\Temp\\a<b\"", BAD_NAME},  {"mkdir \"C:\\Temp\\a>b\"", BAD_NAME},
      {"mkdir \"C:\\Temp\\a|b\"", BAD_NAME},  {"mkdir C:\\Temp\\a?b", BAD_NAME},
      {"mkdir C:\\Temp\\a*b", BAD_NAME},      {"mkdir C:\\Temp\\a\x01z", BAD_NAME},
      {"mkdir C:\\Temp\\a\x1fz", BAD_NAME},   {"mkdir C:\\Temp\\a:b", BAD_NAME},
      {"echo x> \"C:\\Temp\\f.txt:stream\"", BAD_NAME},
      {"echo x> C:\\Temp\\f\x07.txt", BAD_NAME},
      {"copy C:\\payload.dat \"C:\\Temp\\a<b.txt\"", BAD_NAME},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    auto out = run({"cmd.exe", "cmd.exe /d /s /c " + c.line, {}});
    EXPECT_NE(out.err.find(c.error), std::string::npos) << out.err;
    EXPECT_TRUE(fs::is_empty(host_path("C:\\Temp")));
  }
}

TEST_F(MachineRootTest, RegReadsAndWritesFilesOnlyInTheMachine) {
  ASSERT_TRUE(reg_create(RegRoot::current_user, "Software\\Canary"));
  auto exported = run({"reg.exe", "reg.exe export HKCU\\Software\\Canary C:\\canary.reg /y", {}});
  ASSERT_EQ(exported.exit_code, 0) << exported.err;
  auto import_file = read_file("C:\\canary.reg");
  ASSERT_TRUE(import_file);
  ASSERT_TRUE(reg_delete_tree(RegRoot::current_user, "Software\\Canary"));
  const std::string c = host(), u = unc();
  const std::vector<Case> cases = {
      {"export HKCU\\Software\\Policies \"" + c + "/out.reg\" /y", ""},
      {"export HKCU\\Software\\Policies " + u + "\\out.reg /y", ""},
      {"export HKCU\\Software\\Policies \"" + c + "/keep.txt\" /y", ""},
      {"export HKCU\\Software\\Policies C:\\escape\\out.reg /y", ""},
      {"import \"" + c + "/in.reg\"", ""},
      {"import " + u + "\\in.reg", ""},
      {"import C:\\escape\\in.reg", ""},
  };
  ASSERT_TRUE(reg_create(RegRoot::current_user, "Software\\Policies"));
  expect_canary_untouched("reg.exe", "reg.exe ", cases, [&] { write_text(canary() / "in.reg", *import_file); });
  EXPECT_FALSE(reg_open(RegRoot::current_user, "Software\\Canary"));
}

TEST_F(MachineRootTest, UninstallersRemoveAndCreateOnlyInTheMachine) {
  const std::string c = host(), u = unc();
  write_text(host_path("C:\\Users\\user\\Documents\\letter.txt"), "the user's own");
  const std::string product = "{0C4A7A11-0000-4000-8000-000000000001}";
  const std::string uninstaller = "C:\\Program Files\\Canary\\uninst.exe";
  write_text(host_path(uninstaller), quorvant::pe::make_executable(quorvant::pe::VersionResource{{{"WinsimRole", "uninstaller"}}}));
  auto set_location = [&](const std::string& folder) {
    auto key = reg_create(RegRoot::local_machine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + product);
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->set_value("InstallLocation", reg_sz(folder)));
  };
  auto set_behaviour = [&](const Json& behaviour) {
    write_text(machine() / "uninstallers.json", Json{{uninstaller, behaviour}}.dump());
  };
  const std::string documents_nul = std::string("C:\\Users\\user\\Documents") + '\0' + "x";
  struct Step {
    std::string name;
    std::function<void()> prepare;
    std::string program, line;
  };
  const std::vector<Step> steps = {
      {"msiexec, a host folder", [&] { set_location(c); }, "msiexec.exe", "msiexec.exe /x " + product},
      {"msiexec, a UNC folder", [&] { set_location(u); }, "msiexec.exe", "msiexec.exe /x " + product},
      {"msiexec, a link out", [&] { set_location("C:\\escape"); }, "msiexec.exe", "msiexec.exe /x " + product},
      {"uninstaller, removes host paths",
       [&] { set_behaviour({{"removePaths", {c, u, c + "/keep.txt", "C:\\escape\\sub", documents_nul}}}); },
       uninstaller, "\"" + uninstaller + "\""},
      {"uninstaller, creates host files",
       [&] { set_behaviour({{"createFiles", {{c + "/made.txt", "x"}, {u + "\\made.txt", "x"}, {"C:\\escape\\made.txt", "x"},
                                              {"C:\\Temp\\note.txt" + std::string(1, '\0') + ".exe", "x"}}}}); },
       uninstaller, "\"" + uninstaller + "\""},
  };
  fs::create_directories(host_path("C:\\Temp"));
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    plant_canary();
    step.prepare();
    auto before = canary_state();
    auto out = run({step.program, step.line, {}});
    EXPECT_EQ(canary_state(), before) << out.err;
    EXPECT_EQ(read_file("C:\\Users\\user\\Documents\\letter.txt").value_or(""), "the user's own");
    EXPECT_TRUE(fs::is_empty(host_path("C:\\Temp")));
  }
}

TEST_F(MachineRootTest, PowerShellScriptsTouchOnlyMachineFiles) {
  // A file the signature check is told to swap once it has answered, as a racing process would.
  write_text(machine() / "signatures.json",
             Json{{quorvant::core::sha256_hex(SECRET), {{"status", "Valid"}, {"subject", "CN=x"}, {"afterQuery", "swap"}}}}.dump());
  auto check = [](const std::string& path) {
    return "powershell.exe -NoProfile -Command \"$s = Get-AuthenticodeSignature -LiteralPath '" + path +
           "'; \\\"$($s.Status)|$($s.SignerCertificate.Subject)\\\"\"";
  };
  const std::string c = host(), u = unc();
  const std::vector<Case> cases = {
      {check(c + "/secret.txt"), ""},
      {check(u + "\\secret.txt"), ""},
      {check("C:\\escape\\secret.txt"), ""},
  };
  expect_canary_untouched("powershell.exe", "", cases);
  // The same check of a machine file still answers and swaps it.
  write_text(host_path("C:\\Temp\\setup.exe"), SECRET);
  auto own = run({"powershell.exe", check("C:\\Temp\\setup.exe"), {}});
  EXPECT_EQ(own.out, "Valid|CN=x\n") << own.err;
  EXPECT_NE(read_file("C:\\Temp\\setup.exe").value_or(""), SECRET);
}

TEST_F(MachineRootTest, EngineScriptsRunAndWriteOnlyInTheMachine) {
  using quorvant::shell::ps_quote;
  auto engine = [](const std::string& path) {
    return quorvant::shell::powershell_command("& " + ps_quote(path) + " *>&1").command_line;
  };
  const std::string c = host(), u = unc();
  const std::string own = (work() / "pid.ps1").string(), own_unc = (work() / "unc.ps1").string();
  const std::vector<Case> cases = {
      {engine(own), ""},
      {engine(own_unc), ""},
      {engine(c + "/run.ps1"), ""},
      {engine(u + "\\run.ps1"), ""},
      {engine("C:\\escape\\run.ps1"), ""},
  };
  expect_canary_untouched("powershell.exe", "", cases, [&] {
    write_text(own, "# winsim-fixture\npidfile " + c + "/pid\nout done\n");
    write_text(own_unc, "# winsim-fixture\npidfile " + u + "\\pid\nout done\n");
    write_text(canary() / "run.ps1", "# winsim-fixture\nout seen-it\n");
  });
  // A script of the lent folder still writes there.
  write_text(own, "# winsim-fixture\npidfile " + (work() / "pid").string() + "\n");
  auto out = run({"powershell.exe", engine(own), {}});
  EXPECT_EQ(out.exit_code, 0) << out.out;
  EXPECT_FALSE(read_text(work() / "pid").empty());
}

TEST_F(MachineRootTest, StartedProgramsAreTheMachinesOwn) {
  // A host program of the canary, and host programs found along the host's PATH: none is started.
  const std::string c = host(), u = unc();
  auto plant_program = [&] {
    write_text(canary() / "evil.sh", "#!/bin/sh\necho ran > '" + c + "/ran.txt'\n");
    fs::permissions(canary() / "evil.sh", fs::perms::owner_all);
  };
  const std::string not_found = "The system cannot find the file specified.";
  const std::vector<Case> by_runas = {
      {"\"rm -rf " + c + "\"", not_found},
      {"\"" + c + "/evil.sh\"", not_found},
      {"\"" + u + "\\evil.sh\"", not_found},
      {"\"C:\\escape\\evil.sh\"", not_found},
  };
  expect_canary_untouched("runas.exe", "runas.exe /trustlevel:0x20000 ", by_runas, plant_program);
  auto start = [](const std::string& path) {
    return quorvant::shell::powershell_command("Start-Process -FilePath '" + path + "' -Verb RunAs").command_line;
  };
  const std::vector<Case> by_powershell = {
      {start("rm"), not_found},
      {start(c + "/evil.sh"), not_found},
      {start(u + "\\evil.sh"), not_found},
      {start("C:\\escape\\evil.sh"), not_found},
  };
  expect_canary_untouched("powershell.exe", "", by_powershell, plant_program);
}


TEST_F(MachineRootTest, FilesWrittenIntoTheMachineNeverRunOnTheHost) {
  // A script that cmd writes (or an uninstaller leaves) on drive C: which Linux would run: it makes
  // a file in the canary and deletes one there. No character of it is special to cmd.
  const std::string c = host();
  const std::string script = "#!/usr/bin/env -S sh -c 'touch " + c + "/ran.txt; rm -f " + c + "/keep.txt' #";
  const std::string uninstaller = plant_uninstaller({{"createFiles", {{"C:\\dropped.exe", script + "\n"}}}});
  const std::string not_win32 = "is not a valid Win32 application.";
  const std::vector<Case> cases = {
      {"echo " + script + "> C:\\evil.exe & C:\\evil.exe", not_win32},
      {"echo " + script + "> C:\\evil.exe & \"C:\\evil.exe\" /S", not_win32},
      {"echo " + script + "> C:\\evil & C:\\evil", ""},
      {"echo " + script + "> C:\\Temp\\evil.com & cd /d C:\\Temp & evil.com", not_win32},
      {"echo " + script + "> C:\\evil.exe & start /wait C:\\evil.exe", not_win32},
      {"echo " + script + "> C:\\evil.exe & start \"\" /b /wait C:\\evil.exe", not_win32},
      {"echo " + script + "> C:\\evil.exe & runas /trustlevel:0x20000 C:\\evil.exe", not_win32},
      {"\"\"" + uninstaller + "\" & C:\\dropped.exe\"", not_win32},
  };
  expect_canary_untouched("cmd.exe", "cmd.exe /d /s /c ", cases, [] { (void)remove_file("C:\\dropped.exe"); });
  auto start = [](const std::string& path) {
    return quorvant::shell::powershell_command("Start-Process -FilePath '" + path + "' -Verb RunAs").command_line;
  };
  expect_canary_untouched("powershell.exe", "", {{start("C:\\evil.exe"), not_win32}},
                          [&] { write_text(host_path("C:\\evil.exe"), script + "\n"); });
  // A Windows program of the machine still runs as the stand-in plays it.
  auto own = run({"cmd.exe", "cmd.exe /d /s /c \"\"" + uninstaller + "\"\"", {}});
  EXPECT_EQ(own.exit_code, 0) << own.err;
  EXPECT_TRUE(path_exists("C:\\dropped.exe"));
}

TEST_F(MachineRootTest, WritesThroughLinksStayInTheMachine) {
  // C:\LinkDir is a folder of the machine whose entries are links: one to a canary file, dangling
  // ones to names of the canary (absolute and relative), and one to a free name inside the machine.
  const fs::path dir = host_path("C:\\") / "LinkDir";
  auto plant_links = [&] {
    fs::remove_all(dir);
    fs::create_directories(dir);
    write_text(host_path("C:\\src.txt"), "from the machine");
    fs::create_symlink(canary() / "keep.txt", dir / "src.txt");
    fs::create_symlink(canary() / "made.txt", dir / "dangling.txt");
    fs::create_symlink(fs::relative(canary() / "rel.txt", dir), dir / "relative.txt");
    fs::create_symlink(canary() / "madedir", dir / "dangling-folder");
    fs::create_symlink("../inside.txt", dir / "inside.txt");
  };
  const std::vector<Case> cases = {
      {"echo x> C:\\LinkDir\\dangling.txt", DENIED},
      {"echo x>> C:\\LinkDir\\dangling.txt", DENIED},
      {"echo x> C:\\LinkDir\\relative.txt", DENIED},
      {"echo x> C:\\LinkDir\\src.txt", DENIED},
      {"copy C:\\src.txt C:\\LinkDir\\dangling.txt", DENIED},
      {"copy C:\\src.txt C:\\LinkDir\\relative.txt", DENIED},
      {"copy C:\\src.txt C:\\LinkDir", DENIED},
      {"copy C:\\src.txt C:\\LinkDir\\", DENIED},
      {"cd /d C:\\LinkDir && copy C:\\src.txt .", DENIED},
      {"mkdir C:\\LinkDir\\dangling-folder", DENIED},
      {"mkdir C:\\LinkDir\\dangling-folder\\sub", DENIED},
  };
  expect_canary_untouched("cmd.exe", "cmd.exe /d /s /c ", cases, plant_links);
  // An uninstaller's files go the same way.
  const std::string uninstaller =
      plant_uninstaller({{"createFiles", {{"C:\\LinkDir\\dangling.txt", "x"}, {"C:\\LinkDir\\relative.txt", "x"},
                                          {"C:\\LinkDir\\src.txt", "x"}, {"C:\\LinkDir\\dangling-folder\\f.txt", "x"}}}});
  expect_canary_untouched(uninstaller, "\"" + uninstaller + "\"", {{"", ""}}, plant_links);
  // A dangling link that stays inside the machine is written through, as Windows would.
  plant_links();
  auto inside = run({"cmd.exe", "cmd.exe /d /s /c \"echo in> C:\\LinkDir\\inside.txt\"", {}});
  EXPECT_EQ(inside.exit_code, 0) << inside.err;
  EXPECT_EQ(read_file("C:\\inside.txt").value_or(""), "in\r\n");
}

}  // namespace
}  // namespace winsim
