// cmd.exe and the batch subset, run as the program runs tweak scripts: a child with a Windows
// command line, its output captured.
#include <chrono>
#include <fstream>

#include <gtest/gtest.h>

#include "core/command_line.h"
#include "core/text.h"
#include "platform/file_handle.h"
#include "platform/fs.h"
#include "platform/machine.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "machine/scheduled_tasks.h"
#include "machine/services.h"
#include "support/reg_value_print.h"
#include "support/test_machine.h"

namespace winsim {
namespace {

namespace fs = std::filesystem;
using namespace quorvant::platform;

class CmdTest : public quorvant::testing::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    fs::create_directories(scripts());
    for (const auto& e : fs::directory_iterator(fs::path(QUORVANT_TEST_FIXTURES) / "batch"))
      fs::copy_file(e.path(), scripts() / e.path().filename());
  }
  // In the data folder, where the program keeps the scripts it runs: a host folder it lends the machine.
  fs::path scripts() const { return local_app_data() / "scripts dir"; }

  // cmd.exe with `command_line`, standard input from `input`, in the scripts' folder.
  // `env`: the variables the caller gives it, as the run core gives a tweak's options.
  CapturedOutput cmd(const std::string& command_line, const std::string& input = "",
                     std::vector<std::pair<std::string, std::string>> env = {}) {
    write_text(temp_.path() / "stdin.txt", input);
    auto in = FileHandle::open_read((temp_.path() / "stdin.txt").string());
    ChildCommand child{"cmd.exe", command_line, {}};
    child.options.env = std::move(env);
    child.options.in = Stdio::handle;
    child.options.in_handle = in->fd();
    child.options.working_dir = scripts().string();
    auto out = run_captured(child);
    EXPECT_TRUE(out) << out.error();
    return out.value_or(CapturedOutput{-1, "", ""});
  }
  // A script run the way the run core runs hidden batch files.
  CapturedOutput script(const std::string& name, const std::string& args = "", const std::string& input = "") {
    std::string path = (scripts() / name).string();
    return cmd("cmd.exe /d /s /c \"\"" + path + "\"" + (args.empty() ? "" : " " + args) + " 2>&1\"", input);
  }
};

TEST_F(CmdTest, BatchScriptsGiveTheirOutputAndExitCode) {
  struct Case {
    const char* script;
    std::string args;
    std::string output;
    int code;
  };
  const Case cases[] = {
      {"echo.bat", "",
       "Hello, world\r\n\r\n\r\n two spaces before\r\ntrailing \r\nnext\r\n50% done\r\nend\r\nECHO is off.\r\n"
       "& | > escaped\r\n\"quoted & kept\"\r\n",
       0},
      {"call.bat", "",
       "greet Ann Lee and second from :greet\r\nafter greet: 4\r\nhelper got one and two words in helper.bat\r\n"
       "shifted \"two words\"\r\nafter helper: 9\r\ncount 3\r\ncount 2\r\ncount 1\r\ndone call.bat\r\n",
       2},
      {"setlocal.bat", "",
       "inside inner 1\r\noutside outer [] [a b c]\r\na 1 0\r\nb 2 0\r\nc 3 0\r\nX defined\r\nX gone\r\n", 0},
      {"if.bat", "",
       "errorlevel is 1 or more\r\nexactly one\r\ncase ignored\r\ndiffer\r\nnumbers compare as numbers\r\n"
       "this file exists\r\nno such file\r\n",
       1},
      {"redirect.bat", "",
       "first\r\nsecond \r\nto error \r\n"
       "ERROR: The system was unable to find the specified registry key or value.\r\n"
       "block one\r\nblock two\r\ncleaned\r\n",
       1},
      {"operators.bat", "", "query failed\r\nquery worked\r\nfallback\r\none \r\ntwo\r\n", 1},
      {"for.bat", "", "alpha-beta\r\n[first] [the rest of it]\r\nspeed=1\r\nfound helper.bat\r\n", 0},
      {"pause.bat", "", "before\r\nPress any key to continue . . . \r\nafter\r\n", 0},
      {"chain.bat", "", "chaining\r\nhelper got x and y in helper.bat\r\nshifted y\r\n", 9},
      {"syntax.bat", "", "before\r\n=x was unexpected at this time.\r\n", 255},
      {"unknown.bat", "",
       "'nosuchprogram' is not recognized as an internal or external command,\r\noperable program or batch file.\r\n"
       "level 9009\r\n",
       9009},
  };
  for (const auto& c : cases) {
    auto out = script(c.script, c.args);
    EXPECT_EQ(out.out, c.output) << c.script;
    EXPECT_EQ(out.err, "") << c.script;
    EXPECT_EQ(out.exit_code, c.code) << c.script;
  }
}

TEST_F(CmdTest, ATweakScriptChangesTheMachine) {
  auto out = script("tweak.bat");
  EXPECT_EQ(out.out, "OK\r\n");
  EXPECT_EQ(out.exit_code, 0);
  auto policy = reg_open(RegRoot::local_machine, "SOFTWARE\\Policies\\Microsoft\\Windows\\DataCollection");
  ASSERT_TRUE(policy);
  EXPECT_EQ(policy->value("AllowTelemetry"), reg_dword(0));
  auto diagtrack = find_service("DiagTrack");
  ASSERT_TRUE(diagtrack);
  EXPECT_EQ(diagtrack->start, 4u);
  EXPECT_FALSE(diagtrack->running);
  EXPECT_FALSE(find_scheduled_task("\\Microsoft\\Windows\\Application Experience\\ProgramDataUpdater")->enabled);
  EXPECT_EQ(reg_open(RegRoot::current_user, "Software\\Microsoft\\Windows\\CurrentVersion\\Run")->value("OneDrive").error(),
            RegError::not_found);
  // Every tool the script started is in the call log, with the folder it ran in.
  std::string log = read_call_log();
  for (const char* line : {"sc config DiagTrack start= disabled", "sc stop DiagTrack", "schtasks /Change /TN",
                           "reg delete \\\"HKCU\\\\Software"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  EXPECT_NE(log.find("\"cwd\":\"" + scripts().string() + "\""), std::string::npos);

  // Without administrator rights the same script fails at its first step and says so.
  ASSERT_TRUE(reg_delete_tree(RegRoot::local_machine, "SOFTWARE\\Policies\\Microsoft\\Windows\\DataCollection"));
  set_machine_setting("elevated", false);
  auto denied = script("tweak.bat");
  EXPECT_EQ(denied.exit_code, 1);
  EXPECT_NE(denied.out.find("ERROR: Access is denied.\r\n"), std::string::npos) << denied.out;
  EXPECT_NE(denied.out.find("[не вышло]"), std::string::npos);
}

TEST_F(CmdTest, ScriptsSeeTheMachinesVariablesAndNoneOfTheHosts) {
  // The program's own settings and the stand-in's plumbing are host paths: a script that read them
  // could reach the host. What the caller gives (a tweak's options) and the Windows variables,
  // pointed at the test's own folder here, are seen; a child of the script sees the same.
  quorvant::testing::ScopedEnv data("QUORVANT_DATA", local_app_data().c_str());
  const std::string machine_path =
      "C:\\Windows\\system32;C:\\Windows;C:\\Windows\\System32\\Wbem;C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\";
  const std::pair<std::string, std::string> cases[] = {
      {"HOME", ""},
      {"PATH", machine_path},
      {"QUORVANT_DATA", ""},
      {"QUORVANT_MACHINE", ""},
      {"QUORVANT_LENT_PATHS", ""},
      {"SystemRoot", "C:\\Windows"},
      {"LOCALAPPDATA", local_app_data().string()},
      {"OPT_MODE", "fast"},
  };
  const std::vector<std::pair<std::string, std::string>> given = {{"OPT_MODE", "fast"}};
  for (const auto& [name, seen] : cases) {
    SCOPED_TRACE(name);
    write_text(scripts() / "show.bat", "@echo [%" + name + "%]\r\n");
    EXPECT_EQ(cmd("cmd.exe /d /s /c \"show.bat\"", "", given).out, "[" + seen + "]\r\n");
    EXPECT_EQ(cmd("cmd.exe /d /s /c \"cmd /d /c show.bat\"", "", given).out, "[" + seen + "]\r\n");
  }
  std::string all = cmd("cmd.exe /d /s /c set").out;
  for (const std::string& host : {machine().string(), std::string("HOME="), std::string("QUORVANT_LENT_PATHS=")})
    EXPECT_EQ(all.find(host), std::string::npos) << host << "\n" << all;
}

TEST_F(CmdTest, BytesPassThroughInTheConsolesCodePage) {
  // A script saved in code page 866 echoes code page 866 and still writes proper names.
  std::string answer = quorvant::core::encode_cp866("да");
  auto oem = script("cp866.bat", "", answer + "\r\n");
  EXPECT_EQ(oem.out, quorvant::core::encode_cp866("Привет из кодовой страницы 866\r\nВаш ответ: Ответ: да\r\n"));
  EXPECT_EQ(reg_open(RegRoot::current_user, "Software\\Кодировка")->value("Имя"), reg_sz("Значение"));

  // After chcp 65001 the script's UTF-8 bytes go out unchanged.
  auto utf8 = script("utf8.bat");
  EXPECT_EQ(utf8.out, "Привет в UTF-8\r\n");
  EXPECT_EQ(reg_open(RegRoot::current_user, "Software\\Юникод")->value("Имя"), reg_sz("Значение"));
}

TEST_F(CmdTest, QuoteRuleOfTheCommandLine) {
  // /s: the first and the last quotation mark go, whatever is between them.
  EXPECT_EQ(cmd("cmd.exe /d /s /c \"echo \"a b\" c\"").out, "\"a b\" c\r\n");
  // Without /s two quotes around an existing file with a blank are kept...
  std::string spaced = (scripts() / "helper.bat").string();
  fs::copy_file(spaced, scripts() / "with blank.bat");
  std::string path = (scripts() / "with blank.bat").string();
  EXPECT_EQ(cmd("cmd.exe /c \"" + path + "\"").out, "helper got  and  in with blank.bat\r\nshifted \r\n");
  // ...and anything else loses its outer quotes.
  EXPECT_EQ(cmd("cmd.exe /c \"echo x\"").out, "x\r\n");
  // The command line keeps an undefined variable as written; a batch file drops it.
  EXPECT_EQ(cmd("cmd.exe /c echo %NO_SUCH_VAR% 100%").out, "%NO_SUCH_VAR% 100%\r\n");
  EXPECT_EQ(cmd("cmd /d /c \"exit 3\"").exit_code, 3);
}

TEST_F(CmdTest, ExitCodesKeepAllTheirBits) {
  EXPECT_EQ(cmd("cmd.exe /c exit 70000").exit_code, 70000);
  EXPECT_EQ(cmd("cmd.exe /c exit -1073741510").exit_code, -1073741510);
  // and through a nested cmd, as a batch run of a batch run sees it
  EXPECT_EQ(cmd("cmd.exe /c cmd.exe /c exit 9009").exit_code, 9009);
}

// The stand-in hands its parent a code through the exit-code file only when the 8 bits of an exit
// status cannot carry it; a file for every child was a cost of every start.
TEST_F(CmdTest, OnlyACodeTheExitStatusCannotCarryGoesThroughAFile) {
  const fs::path file = temp_.path() / "exit-code";
  auto exit_with = [&](const std::string& code) {
    auto line = quorvant::core::build_command_line({WINSIM_EXE, "cmd.exe", "cmd.exe /c exit " + code});
    ChildCommand child{WINSIM_EXE, line.value_or(""), {}};
    child.options.env.emplace_back("QUORVANT_EXIT_CODE_FILE", file.string());
    auto run = run_captured(child);
    EXPECT_TRUE(run) << run.error();
    return run ? run->exit_code : -1;
  };
  for (const char* code : {"0", "3", "255"}) {
    EXPECT_EQ(exit_with(code), std::stoi(code));
    EXPECT_FALSE(fs::exists(file)) << code;
  }
  for (const char* code : {"256", "70000", "-1073741510"}) {
    EXPECT_EQ(exit_with(code), std::stoi(code) & 0xff);
    EXPECT_EQ(read_text(file), code);
    fs::remove(file);
  }
}

TEST_F(CmdTest, StartWaitRunsAFileInAVirtualConsole) {
  write_text(scripts() / "ask.bat",
             "@echo off\r\nset /p NAME=Name: \r\necho Hello, %NAME%\r\nexit /b 5\r\n");
  write_text(machine() / "consoles" / "input.txt", "Ann\r\n");
  std::string launch = (scripts() / "launch.cmd").string();
  write_text(launch, "@chcp 65001 >nul\r\n@call \"" + (scripts() / "ask.bat").string() + "\"\r\n");
  std::string line = "cmd.exe /d /s /c \"start \"Кворвант\" /wait \"" + launch + "\"\"";
  auto out = cmd(line);
  EXPECT_EQ(out.exit_code, 5);
  EXPECT_EQ(out.out, "");  // nothing reaches the caller's streams
  EXPECT_EQ(read_file((machine() / "consoles" / "Кворвант.log").string()).value_or(""), "Name: Hello, Ann\r\n");

  // The user may close the window instead: then cmd ends with the code Windows gives it.
  set_machine_setting("consoleClosedCode", -1073741510);
  EXPECT_EQ(cmd(line).exit_code, -1073741510);
}

TEST_F(CmdTest, StartInTheSameConsoleLeavesAProgramHoldingTheOutput) {
  write_text(scripts() / "background.bat", "@echo off\r\nstart /b ping -n 2 127.0.0.1\r\necho started\r\n");
  ChildCommand child{"cmd.exe", "cmd.exe /d /s /c \"\"" + (scripts() / "background.bat").string() + "\" 2>&1\"", {}};
  child.options.out = Stdio::pipe;
  auto proc = spawn(child);
  ASSERT_TRUE(proc);
  EXPECT_EQ(proc->wait(), 0);
  // cmd has ended, but ping still writes into the same pipe until it ends itself.
  LineReader reader(proc->stdout_pipe());
  std::string all;
  while (auto l = reader.next()) all += *l + "\n";
  EXPECT_NE(all.find("started"), std::string::npos);
  EXPECT_NE(all.find("Ping statistics for 127.0.0.1"), std::string::npos);
}

}  // namespace
}  // namespace winsim
