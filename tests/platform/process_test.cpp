/*
 * Starts real child processes and checks what passes between them and the caller: arguments, exit
 * codes, piped text, errors and kills. Most tests use small programs with a known answer, such as
 * print_args, which prints its arguments as a JSON array. The sleeping children would outlast the
 * waits set for them, so a kill that misses one fails the test instead of passing late.
 */
#include "platform/process.h"

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>

#include "core/command_line.h"
#include "platform/machine.h"
#include "core/json.h"
#include "support/eventually.h"
#include "support/test_machine.h"

namespace quorvant::platform {
namespace {

using namespace std::chrono_literals;

class ProcessTest : public testing::MachineTest {};

TEST_F(ProcessTest, ArgumentsSurviveTheWindowsCommandLine) {
  // These are the hard cases of quoting: an empty argument, blanks, quotes, and backslashes before
  // a quote or at the end, where they could swallow the closing quote.
  const std::vector<std::string> hard = {"", "a b", "\"", "\\", "a\\", "\\\"", "C:\\Program Files\\", "Привет мир",
                                         "x\"y z\\\\\"", "tab\there"};
  // The program's own name goes first on the line; print_args leaves it out of its answer, which
  // is therefore compared with the list alone.
  std::vector<std::string> argv = {PRINT_ARGS};
  argv.insert(argv.end(), hard.begin(), hard.end());
  auto line = core::build_command_line(argv);
  ASSERT_TRUE(line);
  auto out = run_captured({PRINT_ARGS, *line, {}});
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->exit_code, 0);
  EXPECT_EQ(core::parse_json_strict(out->out, "out").value(), Json(hard));
}

TEST_F(ProcessTest, ExitCodeAndPipes) {
  auto out = run_captured({PRINT_ARGS, "print_args exit7", {}});
  ASSERT_TRUE(out);
  EXPECT_EQ(out->exit_code, 7);
  EXPECT_EQ(out->out, "[\"exit7\"]\n");
}

TEST_F(ProcessTest, MissingProgramGivesTheSystemText) {
  auto proc = spawn({"/nonexistent/tool", "tool", {}});
  ASSERT_FALSE(proc);
  EXPECT_NE(proc.error().find("os error 2"), std::string::npos) << proc.error();
}

TEST_F(ProcessTest, WaitForTimesOutThenKillTreeEndsIt) {
  // One sleep runs in the background and one in the foreground, so there is a tree to end and not
  // just the shell.
  ChildCommand cmd{"/bin/sh", "sh -c \"sleep 30 & sleep 30; wait\"", {}};
  auto proc = spawn(cmd);
  ASSERT_TRUE(proc) << proc.error();
  EXPECT_FALSE(proc->wait_for(50ms));
  proc->kill_tree();
  EXPECT_TRUE(proc->wait_for(5s));
}

// A child in a group of its own goes with everything in its group, in one call; one started in our
// group goes alone (our group, this test's, lives on).
TEST_F(ProcessTest, KillGroupEndsTheChildsGroupAndNeverOurs) {
  // The new_process_group option keeps its default here. The shell prints the background sleep's
  // process id, which is how the test learns it.
  SpawnOptions own;
  own.out = Stdio::pipe;
  auto leader = spawn({"/bin/sh", "sh -c \"sleep 30 & echo $!; wait\"", own});
  ASSERT_TRUE(leader) << leader.error();
  LineReader lines(leader->stdout_pipe());
  auto grandchild = lines.next(testing::wait_limit());
  ASSERT_TRUE(grandchild);
  leader->kill_group();
  EXPECT_TRUE(leader->wait_for(testing::wait_limit()));
  int sleeper = std::stoi(*grandchild);
  // The sleep is the shell's child, not ours, so it cannot be waited for; its process id is polled
  // instead.
  EXPECT_TRUE(testing::eventually([&] { return !process_running(sleeper); }, "the sleep in the child's group ended"));

  SpawnOptions ours;
  // The child now shares this test's group, so a signal to the whole group would end the test
  // itself.
  ours.new_process_group = false;
  auto alone = spawn({"/bin/sleep", "sleep 30", ours});
  ASSERT_TRUE(alone) << alone.error();
  alone->kill_group();
  EXPECT_TRUE(alone->wait_for(testing::wait_limit()));
}

TEST_F(ProcessTest, LineReaderSplitsLinesAndTimesOut) {
  SpawnOptions opts;
  opts.out = Stdio::pipe;
  opts.in = Stdio::pipe;
  auto proc = spawn({"/bin/cat", "cat", opts});
  ASSERT_TRUE(proc);
  LineReader lines(proc->stdout_pipe());
  ASSERT_TRUE(proc->stdin_pipe().write("one\r\ntwo\n"));
  EXPECT_EQ(lines.next(2s), "one");
  EXPECT_EQ(lines.next(2s), "two");
  // cat keeps running while its input is open, so no line arrives and the wait times out. After
  // the close below, the same empty answer means the end of the stream, and timed_out() tells the
  // two apart.
  EXPECT_FALSE(lines.next(30ms));
  EXPECT_TRUE(lines.timed_out());
  proc->stdin_pipe().close();
  EXPECT_FALSE(lines.next(2s));
  EXPECT_FALSE(lines.timed_out());
  EXPECT_EQ(proc->wait(), 0);
}

TEST_F(ProcessTest, WindowsToolsRunTheStandIn) {
  EXPECT_TRUE(is_windows_tool("C:\\Windows\\System32\\REG.EXE"));
  EXPECT_TRUE(is_windows_tool("powershell.exe"));
  EXPECT_FALSE(is_windows_tool("quorvant-hw.exe"));
  auto out = run_captured({"fltmc.exe", "fltmc.exe", {}});
  ASSERT_TRUE(out) << out.error();
  EXPECT_NE(read_call_log().find(R"("tool":"fltmc.exe")"), std::string::npos);
}

TEST_F(ProcessTest, UnpackedExeRunsWithoutAnExecuteBit) {
  namespace fs = std::filesystem;
  for (const char* name : {"tool.exe", "tool"}) {
    fs::path copy = temp_.path() / name;
    fs::copy_file(PRINT_ARGS, copy, fs::copy_options::overwrite_existing);
    // Both copies hold the same bytes and lack the execute bit, so the name alone decides:
    // "tool.exe" starts and "tool" is refused.
    fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write);
    auto out = run_captured({copy.string(), std::string(name) + " x", {}});
    if (std::string_view(name).ends_with(".exe")) {
      ASSERT_TRUE(out) << out.error();
      EXPECT_EQ(out->out, "[\"x\"]\n");
    } else {
      EXPECT_FALSE(out);
    }
  }
}

TEST_F(ProcessTest, WritingToAChildThatHasGoneFailsWithoutASignal) {
  SpawnOptions opts;
  opts.in = Stdio::pipe;
  auto proc = spawn({PRINT_ARGS, "print_args", opts});
  ASSERT_TRUE(proc);
  // Waiting first makes sure the pipe has lost its reader. A plain write would then raise SIGPIPE,
  // which by default ends the process; here it must come back as an error.
  proc->wait();
  auto written = proc->stdin_pipe().write(std::string(1 << 16, 'x'));
  EXPECT_FALSE(written);
}

}  // namespace
}  // namespace quorvant::platform
