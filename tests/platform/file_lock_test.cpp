// Cross-process locks are waited on for a bounded time: a lock another process keeps ends the wait
// with a message that names the file, and a lock file that cannot be used says so.
#include "platform/shared_file.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <thread>

#include "platform/fs.h"
#include "platform/posix/fd_lock.h"
#include "platform/posix/unique_fd.h"
#include "support/eventually.h"
#include "support/lock_holder.h"
#include "support/test_machine.h"

namespace quorvant::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class FileLockTest : public testing::MachineTest {
 protected:
  fs::path file() const { return temp_.path() / "journal.jsonl"; }
};

TEST_F(FileLockTest, AWaitEndsWhenTheHolderLetsGoOrWhenItsTimeIsUp) {
  auto holder = testing::LockHolder::hold(file());
  ASSERT_TRUE(holder) << holder.error();
  UniqueFd fd = posix::open_fd(file().c_str(), O_RDWR);
  ASSERT_TRUE(fd);
  EXPECT_EQ(posix::lock_within(fd.get(), LOCK_EX, 50ms), EWOULDBLOCK);
  EXPECT_EQ(posix::lock_within(fd.get(), LOCK_SH, 0ms), EWOULDBLOCK);
  auto taken = FileLock::try_acquire(file().string(), FileLock::Mode::exclusive);
  ASSERT_TRUE(taken) << taken.error();
  EXPECT_FALSE(*taken);

  // The holder ends while the wait goes on: the wait takes the lock.
  std::thread release([h = std::move(*holder)]() mutable {
    std::this_thread::sleep_for(100ms);
    auto ending = std::move(h);
  });
  EXPECT_EQ(posix::lock_within(fd.get(), LOCK_EX, std::chrono::duration_cast<std::chrono::milliseconds>(testing::wait_limit())), 0);
  release.join();
}

TEST_F(FileLockTest, ALockKeptByAnotherProcessEndsInAMessageNamingTheFile) {
  write_text(file(), "line\n");
  auto holder = testing::LockHolder::hold(file());
  ASSERT_TRUE(holder) << holder.error();

  auto start = std::chrono::steady_clock::now();
  auto lock = FileLock::acquire(file().string(), FileLock::Mode::exclusive);
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error(), lock_busy_text(file().string()));
  EXPECT_GE(std::chrono::steady_clock::now() - start, LOCK_WAIT);

  // An append waits for the same lock, and leaves the file as it was.
  auto appended = append_line(file().string(), "second\n");
  ASSERT_FALSE(appended);
  EXPECT_EQ(appended.error(), lock_busy_text(file().string()));
  EXPECT_EQ(read_text(file()), "line\n");
}

TEST_F(FileLockTest, ALockFileThatCannotBeUsedSaysSo) {
  fs::create_directories(file());  // a folder in the lock file's place
  auto lock = FileLock::acquire(file().string(), FileLock::Mode::exclusive);
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error(), lock_unusable_text(file().string(), system_error_text(EISDIR)));
  auto taken = FileLock::try_acquire(file().string(), FileLock::Mode::shared);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(), lock.error());
}

}  // namespace
}  // namespace quorvant::platform
