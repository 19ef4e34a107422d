// A child that cannot be started leaves no descriptor behind, even when descriptors run out
// half-way through its streams: that is exactly when a leak would keep them run out. A child that
// starts gets its three standard streams and nothing else the program has open.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <vector>

#include "open_descriptors.h"
#include "platform/file_handle.h"
#include "platform/process.h"
#include "platform/unique_fd.h"
#include "support/test_machine.h"

namespace quorvant::platform {
namespace {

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

// The descriptor numbers of a list_descriptors listing ("N target" lines).
std::set<int> listed_descriptors(const std::string& listing) {
  std::set<int> fds;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) fds.insert(std::stoi(line));
  return fds;
}

TEST_F(ProcessDescriptorsTest, AChildInheritsOnlyItsThreeStandardStreams) {
  // What a library or the runtime opens without close-on-exec, beside the program's own descriptors.
  const auto canary = temp_.path() / "canary.log";
  write_text(canary, "held by the parent only");
  UniqueFd file(::open(canary.c_str(), O_RDONLY));
  UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM, 0));
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  UniqueFd pipe_in(ends[0]), pipe_out(ends[1]);
  ASSERT_TRUE(file && socket);
  auto own_pipe = make_pipe();
  ASSERT_TRUE(own_pipe);
  const std::string listing_file = (temp_.path() / "listing.txt").string();

  struct Case {
    const char* name;
    Stdio in, out, err;
  };
  for (const Case& c : {Case{"piped", Stdio::pipe, Stdio::pipe, Stdio::pipe},
                        Case{"null and inherited", Stdio::null, Stdio::pipe, Stdio::inherit},
                        Case{"to a file", Stdio::null, Stdio::handle, Stdio::handle}}) {
    SCOPED_TRACE(c.name);
    auto output = FileHandle::open_write(listing_file, false);
    ASSERT_TRUE(output) << output.error();
    SpawnOptions options;
    options.in = c.in;
    options.out = c.out;
    options.err = c.err;
    options.out_handle = options.err_handle = output->fd();
    auto child = spawn({LIST_DESCRIPTORS, "list_descriptors", options});
    ASSERT_TRUE(child) << child.error();
    std::string listing;
    if (c.out == Stdio::pipe) {
      char chunk[4096];
      for (size_t n; (n = child->stdout_pipe().read(chunk, sizeof chunk).value_or(0)) > 0;) listing.append(chunk, n);
    }
    EXPECT_EQ(child->wait(), 0);
    if (c.out == Stdio::handle) listing = read_text(listing_file);
    EXPECT_EQ(listed_descriptors(listing), (std::set<int>{0, 1, 2})) << listing;
  }
}

}  // namespace
}  // namespace quorvant::platform
