// A child that cannot be started leaves no descriptor behind, even when descriptors run out
// half-way through its streams: that is exactly when a leak would keep them run out.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <gtest/gtest.h>
#include <vector>

#include "platform/process.h"
#include "support/test_machine.h"

namespace quorvant::platform {
namespace {

// The descriptors this process has open.
int open_descriptors() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

int highest_descriptor() {
  int highest = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    highest = std::max(highest, std::stoi(entry.path().filename().string()));
  return highest;
}

// While it lives, exactly `spare` descriptors can still be opened: the limit is lowered and every
// other free descriptor below it is taken.
class DescriptorsRunOut {
 public:
  explicit DescriptorsRunOut(int spare) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = static_cast<rlim_t>(highest_descriptor() + 64);
    ::setrlimit(RLIMIT_NOFILE, &lowered);
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken_.push_back(fd);
    for (int i = 0; i < spare && !taken_.empty(); ++i) {
      ::close(taken_.back());
      taken_.pop_back();
    }
  }
  ~DescriptorsRunOut() {
    for (int fd : taken_) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved_);
  }

 private:
  rlimit saved_{};
  std::vector<int> taken_;
};

class ProcessDescriptorsTest : public testing::MachineTest {};

TEST_F(ProcessDescriptorsTest, AFailedStartLeavesNoDescriptorOpen) {
  SpawnOptions piped;
  piped.in = piped.out = piped.err = Stdio::pipe;
  const ChildCommand child{PRINT_ARGS, "print_args", piped};
  ASSERT_EQ(spawn(child)->wait(), 0);  // the machine root and the program are found before counting
  const int before = open_descriptors();
  // Two descriptors per stream: every point where opening can fail.
  for (int spare = 0; spare <= 6; ++spare) {
    SCOPED_TRACE(spare);
    {
      DescriptorsRunOut run_out(spare);
      auto proc = spawn(child);
      if (spare < 6) {
        ASSERT_FALSE(proc);
        EXPECT_FALSE(proc.error().empty());
      } else {
        ASSERT_TRUE(proc) << proc.error();
        EXPECT_EQ(proc->wait(), 0);
      }
    }
    EXPECT_EQ(open_descriptors(), before);
  }
}

}  // namespace
}  // namespace quorvant::platform
