#include "perf/commands.h"

#include <cerrno>
#include <mutex>

#include <gtest/gtest.h>

#include "bench_fixture.h"
#include "core/json.h"
#include "platform/fs.h"
#include "shell/command.h"

namespace quorvant::perf {
namespace {

namespace fs = std::filesystem;

class RunBenchmarkCommand : public BenchTest {
 protected:
  void SetUp() override {
    BenchTest::SetUp();
    static std::once_flag registered;
    std::call_once(registered, register_perf_commands);
    set_command_bench_plan(quick_plan());
  }
  void TearDown() override {
    set_command_bench_plan(BenchPlan{});
    BenchTest::TearDown();
  }
};

TEST_F(RunBenchmarkCommand, IsATaskWithoutArguments) {
  const shell::Command* command = shell::find_command("run_benchmark");
  ASSERT_NE(command, nullptr);
  EXPECT_EQ(command->mode, shell::RunMode::task);
  EXPECT_FALSE(command->installed_only);
}

TEST_F(RunBenchmarkCommand, RepliesTheResultRecordAfterTheStages) {
  auto reply = shell::invoke_command("run_benchmark", Json::object());
  ASSERT_TRUE(reply) << reply.error();
  std::vector<std::string> keys;
  for (const auto& [key, value] : reply->items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"cpuSingle", "cpuMulti", "threads", "ramGbs", "diskWrite", "diskRead"}));
  EXPECT_EQ((*reply)["threads"], 2);
  EXPECT_TRUE((*reply)["diskWrite"].is_number_float());
  EXPECT_TRUE((*reply)["diskRead"].is_number_float());
  EXPECT_EQ(stages(), (std::vector<std::string>{"cpu1", "cpuN", "ram", "disk", "gpu"}));
  EXPECT_FALSE(fs::exists(fs::symlink_status(scratch_file())));
}

TEST_F(RunBenchmarkCommand, RepliesTheSystemTextOfAFailedDiskStep) {
  fs::create_symlink("/dev/full", scratch_file());
  auto reply = shell::invoke_command("run_benchmark", Json::object());
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), platform::system_error_text(ENOSPC));
  EXPECT_EQ(stages(), (std::vector<std::string>{"cpu1", "cpuN", "ram", "disk"}));
  EXPECT_FALSE(fs::exists(fs::symlink_status(scratch_file())));
}

}  // namespace
}  // namespace quorvant::perf
