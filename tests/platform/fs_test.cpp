/*
 * Exercises the file functions against a real temporary folder: drive paths mapped to host paths,
 * atomic and plain writes, appends and canonical paths. Results are read back through read_file,
 * and the atomic writes are also followed by a directory count. The folder already holds the
 * entries local and machine, so a count of 3 means the one written file and no leftover temporary.
 */
#include "platform/fs.h"

#include <csignal>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/test_machine.h"

namespace quorvant::platform {
namespace {

namespace fs = std::filesystem;
class FsTest : public testing::MachineTest {};

TEST_F(FsTest, DrivePathsMapIntoTheMachineRoot) {
  EXPECT_EQ(host_path("C:\\Users\\user\\x.txt"), machine() / "drives/C/Users/user/x.txt");
  // The verbatim prefix is dropped and the drive letter raised to upper case; a host path such as
  // /tmp/host has no drive and passes through unchanged.
  EXPECT_EQ(host_path("\\\\?\\d:\\a"), machine() / "drives/D/a");
  EXPECT_EQ(host_path("/tmp/host"), fs::path("/tmp/host"));
  ASSERT_TRUE(write_file_atomic("C:\\Users\\user\\x.txt", "hi"));
  // Written by drive path but read by host path, which shows that the write itself goes through
  // the mapping.
  EXPECT_EQ(read_file((machine() / "drives/C/Users/user/x.txt").string()).value(), "hi");
}

TEST_F(FsTest, AtomicWriteReplacesWholeAndLeavesNoTemporary) {
  std::string file = (temp_.path() / "a.json").string();
  ASSERT_TRUE(write_file_atomic(file, "old"));
  ASSERT_TRUE(write_file_atomic(file, "new content"));
  EXPECT_EQ(read_file(file).value(), "new content");
  EXPECT_EQ(list_directory(temp_.str()).value().size(), 3u);  // a.json, local, machine
}

TEST_F(FsTest, FailedAtomicWriteKeepsTheOldFile) {
  std::string file = (temp_.path() / "keep.json").string();
  ASSERT_TRUE(write_file_atomic(file, "old"));
  // In a child limited to 8-byte files, the write of the temporary sibling fails midway.
  pid_t pid = fork();
  if (pid == 0) {
    // Going over the size limit raises SIGXFSZ, which ends a process by default. Ignored, it lets
    // the write return an error that the function can report.
    std::signal(SIGXFSZ, SIG_IGN);
    // Soft and hard limit are both 8 bytes. The limit covers the whole process, and an
    // unprivileged one cannot raise its hard limit again, hence the child.
    rlimit limit{8, 8};
    setrlimit(RLIMIT_FSIZE, &limit);
    // The code is inverted: 0 means the write failed as wanted. _exit skips the exit handlers and
    // buffered output copied from the parent.
    _exit(write_file_atomic(file, std::string(100, 'x')) ? 1 : 0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the write should have failed";
  EXPECT_EQ(read_file(file).value(), "old");
  EXPECT_EQ(list_directory(temp_.str()).value().size(), 3u);
}

TEST_F(FsTest, NewFileWriteNeverReplaces) {
  std::string file = (temp_.path() / "new.json").string();
  auto first = write_new_file_atomic(file, "first");
  ASSERT_TRUE(first);
  EXPECT_TRUE(*first);
  auto second = write_new_file_atomic(file, "second");
  ASSERT_TRUE(second);
  // A taken name is not an error: the outer result succeeds and the inner bool says no file was
  // made. A missing folder, below, fails the outer result.
  EXPECT_FALSE(*second);
  EXPECT_EQ(read_file(file).value(), "first");
  EXPECT_EQ(list_directory(temp_.str()).value().size(), 3u);  // new.json, local, machine: no temporary left

  auto missing_folder = write_new_file_atomic((temp_.path() / "none" / "x.json").string(), "x");
  ASSERT_FALSE(missing_folder);
  EXPECT_NE(missing_folder.error().find("os error 2"), std::string::npos) << missing_folder.error();
}

TEST_F(FsTest, MissingFileErrorIsTheSystemText) {
  auto r = read_file((temp_.path() / "none").string());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("os error 2"), std::string::npos);
}

TEST_F(FsTest, AppendAddsWholeLines) {
  std::string file = (temp_.path() / "log.jsonl").string();
  ASSERT_TRUE(append_to_file(file, "a\n"));
  ASSERT_TRUE(append_to_file(file, "b\n"));
  EXPECT_EQ(read_file(file).value(), "a\nb\n");
}

TEST_F(FsTest, PlainWriteReplacesTheWholeFile) {
  std::string file = (temp_.path() / "plain.bin").string();
  ASSERT_TRUE(write_file(file, "a longer first content"));
  // The explicit length 3 keeps the zero byte, where a bare literal would stop after x. Being
  // shorter than the first 22 bytes, it would also expose an old tail left behind.
  ASSERT_TRUE(write_file(file, std::string("x\0y", 3)));
  EXPECT_EQ(read_file(file).value(), std::string("x\0y", 3));
  EXPECT_FALSE(write_file((temp_.path() / "no-such-folder" / "f").string(), "x"));
}

TEST_F(FsTest, CanonicalPathResolvesLinksAndDots) {
  fs::create_directories(temp_.path() / "real" / "sub");
  fs::create_directory_symlink(temp_.path() / "real", temp_.path() / "link");
  std::string via_link = (temp_.path() / "link" / "sub" / ".." / "sub").string();
  EXPECT_EQ(canonical_path(via_link).value(), fs::canonical(temp_.path() / "real" / "sub").string());
  EXPECT_FALSE(canonical_path((temp_.path() / "missing").string()));
}

}  // namespace
}  // namespace quorvant::platform
