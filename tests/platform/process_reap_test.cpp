// Children whose Process is dropped or replaced before they end: reaped later, without a thread.
#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "platform/machine.h"
#include "platform/process.h"
#include "support/eventually.h"
#include "support/test_machine.h"

namespace quorvant::platform {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using quorvant::testing::eventually;

class ProcessReapTest : public testing::MachineTest {
 protected:
  // Waits until child `pid` has ended (a zombie counts as ended).
  static ::testing::AssertionResult ended(int pid) {
    return eventually([pid] { return !process_running(pid); }, "the child's end");
  }
  // Whether `pid` is still in the process table (as a zombie or alive).
  static bool in_table(int pid) { return fs::exists("/proc/" + std::to_string(pid)); }
  // The stand-in's exit-code files not yet read or removed.
  std::size_t exit_code_files() const {
    std::error_code ec;
    std::size_t n = 0;
    for (fs::directory_iterator it(machine_root() / "exit-codes", ec), end; !ec && it != end; it.increment(ec)) ++n;
    return n;
  }
};

TEST_F(ProcessReapTest, ADroppedChildIsReapedOnceItHasEnded) {
  struct Case {
    const char* name;
    ChildCommand command;
  };
  const Case cases[] = {
      {"a host program", {"/bin/sh", "sh -c \"exit 0\"", {}}},
      {"a stand-in tool, whose exit-code file goes with it", {"cmd.exe", "cmd /c exit 3", {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int pid;
    {
      auto child = spawn(c.command);
      ASSERT_TRUE(child) << child.error();
      pid = child->pid();
    }
    ASSERT_TRUE(ended(pid));
    ASSERT_TRUE(run_captured({PRINT_ARGS, "print_args", {}}));  // the next start reaps it
    EXPECT_FALSE(in_table(pid));
    EXPECT_EQ(exit_code_files(), 0u);
  }
}

TEST_F(ProcessReapTest, MoveAssignmentTakesTheNewChildAndLeavesTheOldOneToBeReaped) {
  auto old_child = spawn({"/bin/sh", "sh -c \"sleep 30\"", {}});
  auto new_child = spawn({PRINT_ARGS, "print_args exit7", {}});
  ASSERT_TRUE(old_child && new_child);
  int old_pid = old_child->pid();
  int new_pid = new_child->pid();
  Process held = std::move(*old_child);
  held = std::move(*new_child);
  EXPECT_EQ(held.pid(), new_pid);
  EXPECT_EQ(new_child->pid(), -1);
  EXPECT_EQ(held.wait(), 7);
  EXPECT_TRUE(process_running(old_pid));  // replaced, not killed
  ASSERT_TRUE(kill_process_tree(old_pid));
  ASSERT_TRUE(ended(old_pid));
  held = Process();  // a drop reaps as a start does
  EXPECT_FALSE(in_table(old_pid));
}

}  // namespace
}  // namespace quorvant::platform
