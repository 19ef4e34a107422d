/*
 * Checks files the caller opened when they serve as a child's standard streams, and how FileHandle
 * opens files and the null device. The child gets plain descriptor numbers, so the handles stay
 * with the caller, which writes before the start and after the end.
 */
#include <gtest/gtest.h>

#include "platform/file_handle.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "support/test_machine.h"

namespace quorvant::platform {
namespace {

class ProcessHandlesTest : public testing::MachineTest {};

TEST_F(ProcessHandlesTest, ChildWritesIntoTheCallersFiles) {
  std::string out_file = (temp_.path() / "out.txt").string(), in_file = (temp_.path() / "in.txt").string();
  write_text(in_file, "from the file\n");
  auto out = FileHandle::open_write(out_file, false);
  auto in = FileHandle::open_read(in_file);
  ASSERT_TRUE(out && in);
  // Caller and child share one file position: these 6 bytes come first, the child's output
  // continues from there, and "last" follows it.
  ASSERT_TRUE(out->write("first\n"));
  ChildCommand child{"/bin/sh", "sh -c \"read line; echo \\\"got $line\\\"; echo to-error 1>&2\"", {}};
  child.options.in = child.options.out = child.options.err = Stdio::handle;
  child.options.in_handle = in->fd();
  child.options.out_handle = out->fd();
  child.options.err_handle = out->fd();  // both streams into one file, as "2>&1" does
  auto proc = spawn(child);
  ASSERT_TRUE(proc);
  EXPECT_EQ(proc->wait(), 0);
  ASSERT_TRUE(out->write("last\n"));  // the handle is still the caller's
  EXPECT_EQ(read_file(out_file), "first\ngot from the file\nto-error\nlast\n");
}

TEST_F(ProcessHandlesTest, AppendingAndTheNullDevice) {
  std::string file = (temp_.path() / "log.txt").string();
  ASSERT_TRUE(FileHandle::open_write(file, false)->write("a\n"));
  // The flag true appends; had this open emptied the file, only "b" would be read back.
  ASSERT_TRUE(FileHandle::open_write(file, true)->write("b\n"));
  EXPECT_EQ(read_file(file), "a\nb\n");
  auto null = FileHandle::null_device(true);
  ASSERT_TRUE(null);
  char c;
  // Reading the null device succeeds with 0 bytes, the end of input, and is not an error.
  EXPECT_EQ(null->read(&c, 1), 0u);
  EXPECT_FALSE(FileHandle::open_read((temp_.path() / "missing").string()));
}

}  // namespace
}  // namespace quorvant::platform
