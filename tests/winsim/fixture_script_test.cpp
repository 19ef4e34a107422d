// Fixture scripts of the engine-script host: every directive observed from the child's pipes.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/fs.h"
#include "platform/process.h"
#include "shell/powershell.h"
#include "support/eventually.h"
#include "support/test_machine.h"

namespace winsim {
namespace {

using namespace std::chrono_literals;
using quorvant::platform::CapturedOutput;
using quorvant::shell::ps_quote;
using quorvant::testing::eventually;

// Checks the directives of fixture scripts by what comes out of the child's pipes. command()
// writes the directives below the marker line and returns the text that calls the script, and
// run() waits for the child and returns all its output. The last two tests spawn the child
// themselves with a piped standard output, since they must act while it is still running. Every
// script goes to the same fixture.ps1, so a child has to be finished with it before command() is
// called again.
class FixtureScriptTest : public quorvant::testing::MachineTest {
 protected:
  std::string command(const std::string& body, const std::string& params = "") {
    auto path = local_app_data() / "fixture.ps1";
    write_text(path, "# winsim-fixture\n" + body);
    // The parameters are appended as they are, so a caller has to begin them with a space.
    return "& " + ps_quote(path.string()) + params;
  }
  // `env`: the variables the caller gives the script, as the program gives a job's settings.
  CapturedOutput run(const std::string& body, const std::string& params = "",
                     std::vector<std::pair<std::string, std::string>> env = {}) {
    auto child = quorvant::shell::powershell_command(command(body, params));
    child.options.env = std::move(env);
    auto out = quorvant::platform::run_captured(child);
    EXPECT_TRUE(out) << out.error();
    return out.value_or(CapturedOutput{-1, {}, {}});
  }
  std::string file(const std::string& name) const { return (local_app_data() / name).string(); }
  // The process group of `pid` (field 5 of /proc/<pid>/stat).
  static long process_group(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    // The second field is the program name in parentheses and may itself hold spaces or
    // parentheses, so parsing starts after the last one. From "812 (a b) S 700 812" this leaves "S
    // 700 812", and the third word is the group. The process must still have its /proc entry.
    std::istringstream rest(stat.substr(stat.rfind(')') + 2));
    std::string state;
    long ppid = 0, pgrp = 0;
    rest >> state >> ppid >> pgrp;
    return pgrp;
  }
  static int read_pid(const std::string& path) {
    // The script writes this file in its own time, so an empty or absent file means not yet.
    EXPECT_TRUE(eventually([&] { return !read_text(path).empty(); }, "the pid file " + path));
    return std::stoi(read_text(path));
  }
};

TEST_F(FixtureScriptTest, WritesBytesExactlyAsTold) {
  auto out = run(
      "param(\n    [string]$Name = ''\n)\nout first\noutcrlf second\nraw ff00fe0d0a\nparam Name\nenv FIXTURE_VALUE\n"
      "repeat 3 again\nerr to the error stream\nexit 7\nout never\n",
      " -Name 'Имя'", {{"FIXTURE_VALUE", "из окружения"}});
  EXPECT_EQ(out.exit_code, 7);
  // The length 19 is 6 bytes for "first" and its newline, 8 for "second" and CRLF, and 5 raw ones.
  // Without it the string would end at the zero byte.
  EXPECT_EQ(out.out, std::string("first\nsecond\r\n\xff\x00\xfe\r\n", 19) + "Имя\nиз окружения\nagain\nagain\nagain\n");
  EXPECT_EQ(out.err, "to the error stream\n");
}

TEST_F(FixtureScriptTest, ScriptsSeeTheMachinesVariablesNotTheHosts) {
  auto out = run("env HOME\nenv QUORVANT_MACHINE\nenv QUORVANT_LENT_PATHS\nenv Path\nenv SystemRoot\n");
  // A variable the script cannot see prints as an empty line, hence the three leading newlines.
  EXPECT_EQ(out.out, "\n\n\nC:\\Windows\\system32;C:\\Windows;C:\\Windows\\System32\\Wbem;"
                     "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\\nC:\\Windows\n");
}

TEST_F(FixtureScriptTest, ErrorStreamFollowsTheMergeAndCarriesAMebibyteWithoutBlocking) {
  // A mebibyte is far more than a Linux pipe holds by default, so the child reaches "out end" only
  // if its error stream is drained while it runs.
  auto apart = run("errbytes 1048576\nout end\n");
  EXPECT_EQ(apart.err.size(), 1048576u);
  EXPECT_EQ(apart.out, "end\n");
  auto merged = run("errbytes 1048576\nout end\n", " *>&1");
  // The 4 extra bytes are "end" and its newline.
  EXPECT_EQ(merged.out.size(), 1048576u + 4);
  EXPECT_EQ(merged.err, "");
}

TEST_F(FixtureScriptTest, WaitsForAFileBeforeGoingOn) {
  auto cmd = quorvant::shell::powershell_command(command("out waiting\nwaitfile " + file("go") + "\nsleep 10\nout done\n"));
  cmd.options.out = quorvant::platform::Stdio::pipe;
  auto proc = quorvant::platform::spawn(cmd);
  ASSERT_TRUE(proc) << proc.error();
  quorvant::platform::LineReader lines(proc->stdout_pipe());
  EXPECT_EQ(lines.next(), "waiting");
  // Reading "waiting" first proves that the script has started, so this shows it held at waitfile
  // and not merely slow to start.
  EXPECT_FALSE(proc->wait_for(50ms));
  write_text(file("go"), "");
  EXPECT_EQ(lines.next(), "done");
  EXPECT_EQ(lines.next(), std::nullopt);
  EXPECT_EQ(proc->wait(), 0);
}

TEST_F(FixtureScriptTest, GrandchildrenHoldTheOutputAfterTheChildEnded) {
  for (std::string directive : {"holder", "orphan"}) {
    SCOPED_TRACE(directive);
    std::string pidfile = file(directive + ".pid"), own = file(directive + ".self");
    auto cmd = quorvant::shell::powershell_command(
        command("pidfile " + own + "\n" + directive + " 60000 " + pidfile + "\nout left\n"));
    cmd.options.out = quorvant::platform::Stdio::pipe;
    auto proc = quorvant::platform::spawn(cmd);
    ASSERT_TRUE(proc) << proc.error();
    int holder = read_pid(pidfile);
    int self = read_pid(own);
    // Both groups are read before proc->wait(), because an ended child keeps its /proc entry only
    // until it is waited for.
    bool same_group = process_group(holder) == process_group(self);
    EXPECT_EQ(same_group, directive == "holder");
    quorvant::platform::LineReader lines(proc->stdout_pipe());
    EXPECT_EQ(lines.next(), "left");
    EXPECT_EQ(proc->wait(), 0);
    // End of file would also make the pipe readable, so a timeout here means that a writer is
    // still open although the child has ended.
    EXPECT_FALSE(proc->stdout_pipe().wait_readable(200ms)) << "the holder keeps the pipe open";
    // Killing the grandchild closes the last write end, and only then can the reader see the end
    // of the output.
    quorvant::platform::kill_process_tree(holder);
    EXPECT_EQ(lines.next(), std::nullopt);
  }
}

}  // namespace
}  // namespace winsim
