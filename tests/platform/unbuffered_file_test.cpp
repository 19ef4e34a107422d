/*
 * Exercises UnbufferedFile through its three ways of opening: create_write_through empties an
 * existing file, open_write_through keeps its content, and open_read only reads. Data moves
 * through Block buffers, whose address and size are multiples of UNBUFFERED_ALIGNMENT, because
 * transfers that bypass the page cache need aligned memory, lengths and offsets. Each test works
 * on one scratch path in its temporary folder, often writing through one handle and checking
 * through another or by file size. Errors are compared as text.
 */
#include "platform/unbuffered_file.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>

#include <gtest/gtest.h>

#include "platform/fs.h"
#include "support/test_machine.h"

namespace quorvant::platform {
namespace {

// A block aligned as unbuffered transfers need it, filled with `fill`.
struct Block {
  // Inside the constructor `size` is the parameter, which hides the member of the same name; both
  // hold the same value.
  explicit Block(std::size_t size, unsigned char fill) : size(size) {
    data = static_cast<std::byte*>(::operator new(size, std::align_val_t{UNBUFFERED_ALIGNMENT}));
    std::fill_n(data, size, std::byte{fill});
  }
  // Memory from the aligned operator new must be released with the same alignment, or the behavior
  // is undefined.
  ~Block() { ::operator delete(data, std::align_val_t{UNBUFFERED_ALIGNMENT}); }
  std::span<std::byte> bytes() { return {data, size}; }
  std::byte* data;
  std::size_t size;
};

class UnbufferedFileTest : public testing::MachineTest {
 protected:
  // Gives the same path on every call within a test, so a later open finds what an earlier handle
  // wrote.
  std::string file() const { return (temp_.path() / "scratch.bin").string(); }
};

TEST_F(UnbufferedFileTest, WrittenBlocksReadBackUntilTheEnd) {
  Block a(2 * UNBUFFERED_ALIGNMENT, 0xA5), b(2 * UNBUFFERED_ALIGNMENT, 0x5A);
  {
    // The inner scope closes the writer before the file is measured and opened again.
    auto out = UnbufferedFile::create_write_through(file());
    ASSERT_TRUE(out) << out.error();
    ASSERT_TRUE(out->write_all(a.bytes()));
    ASSERT_TRUE(out->write_all(b.bytes()));
    ASSERT_TRUE(out->flush());
  }
  EXPECT_EQ(file_size(file()).value(), 4 * UNBUFFERED_ALIGNMENT);

  auto in = UnbufferedFile::open_read(file());
  ASSERT_TRUE(in) << in.error();
  Block buffer(4 * UNBUFFERED_ALIGNMENT, 0);
  std::size_t total = 0;
  for (;;) {
    // A read may return less than asked, so each one continues after the bytes already held. Once
    // all four units are in, the remaining span is empty and the read gives 0, which ends the
    // loop.
    auto got = in->read(buffer.bytes().subspan(total));
    ASSERT_TRUE(got) << got.error();
    if (*got == 0) break;
    total += *got;
  }
  ASSERT_EQ(total, buffer.size);
  // The first byte of each half shows that the second write_all continued where the first one
  // ended.
  EXPECT_EQ(buffer.data[0], std::byte{0xA5});
  EXPECT_EQ(buffer.data[2 * UNBUFFERED_ALIGNMENT], std::byte{0x5A});
  // Unlike the loop's last read, this one offers a full buffer, so the 0 really means the end of
  // the file.
  EXPECT_EQ(in->read(buffer.bytes()).value(), 0u);
}

TEST_F(UnbufferedFileTest, CreatingTruncatesAnExistingFile) {
  ASSERT_TRUE(write_file(file(), std::string(3 * UNBUFFERED_ALIGNMENT, 'x')));
  Block block(UNBUFFERED_ALIGNMENT, 1);
  auto out = UnbufferedFile::create_write_through(file());
  ASSERT_TRUE(out) << out.error();
  ASSERT_TRUE(out->write_all(block.bytes()));
  // Old content left in place would keep the size at three units instead of one.
  EXPECT_EQ(file_size(file()).value(), UNBUFFERED_ALIGNMENT);
}

TEST_F(UnbufferedFileTest, FailuresGiveTheSystemText) {
  // The order matters: the path must still be missing for ENOENT, and only then becomes a
  // directory, which cannot be opened for writing.
  EXPECT_EQ(UnbufferedFile::open_read(file()).error(), system_error_text(ENOENT));
  std::filesystem::create_directories(file());
  EXPECT_EQ(UnbufferedFile::create_write_through(file()).error(), system_error_text(EISDIR));
}

TEST_F(UnbufferedFileTest, DevicesThatRefuseUnbufferedAccessAreOpenedThroughTheCache) {
  // The full device refuses O_DIRECT; the write then fails as a full drive does.
  auto out = UnbufferedFile::create_write_through("/dev/full");
  ASSERT_TRUE(out) << out.error();
  Block block(UNBUFFERED_ALIGNMENT, 1);
  EXPECT_EQ(out->write_all(block.bytes()).error(), system_error_text(ENOSPC));
}

}  // namespace
}  // namespace quorvant::platform

namespace quorvant::platform {
namespace {

TEST_F(UnbufferedFileTest, OpeningForReadAndWriteKeepsTheContentAndWritesAtAnOffset) {
  Block zeros(3 * UNBUFFERED_ALIGNMENT, 0), ones(UNBUFFERED_ALIGNMENT, 1);
  // The handle is a temporary, so it is closed at the end of this statement, before the file is
  // opened again.
  ASSERT_TRUE(UnbufferedFile::create_write_through(file())->write_all(zeros.bytes()));

  auto both = UnbufferedFile::open_write_through(file());
  ASSERT_TRUE(both) << both.error();
  EXPECT_EQ(file_size(file()).value(), 3 * UNBUFFERED_ALIGNMENT);  // not truncated
  ASSERT_TRUE(both->seek(UNBUFFERED_ALIGNMENT));
  ASSERT_TRUE(both->write_all(ones.bytes()));
  // The same handle reads back what it wrote, at any offset.
  Block back(UNBUFFERED_ALIGNMENT, 9);
  // Reads and writes share one position, which the write has moved to the end of the second unit,
  // so it has to be set back.
  ASSERT_TRUE(both->seek(UNBUFFERED_ALIGNMENT));
  ASSERT_TRUE(both->read_exact(back.bytes()));
  EXPECT_EQ(back.data[0], std::byte{1});
  ASSERT_TRUE(both->seek(2 * UNBUFFERED_ALIGNMENT));
  ASSERT_TRUE(both->read_exact(back.bytes()));
  // `back` held ones from the read before, so a zero in its last byte shows that the third unit
  // was read and that the write did not spill into it.
  EXPECT_EQ(back.data[UNBUFFERED_ALIGNMENT - 1], std::byte{0});
  EXPECT_EQ(file_size(file()).value(), 3 * UNBUFFERED_ALIGNMENT);
}

TEST_F(UnbufferedFileTest, OpeningForReadAndWriteCreatesAMissingFile) {
  auto both = UnbufferedFile::open_write_through(file());
  ASSERT_TRUE(both) << both.error();
  EXPECT_EQ(file_size(file()).value(), 0u);
  // Only the file itself is created; a missing parent folder is still an error.
  EXPECT_EQ(UnbufferedFile::open_write_through((temp_.path() / "absent" / "x.tmp").string()).error(),
            system_error_text(ENOENT));
}

TEST_F(UnbufferedFileTest, ExactReadsFailWhenTheFileEndsFirst) {
  Block two(2 * UNBUFFERED_ALIGNMENT, 3);
  ASSERT_TRUE(UnbufferedFile::create_write_through(file())->write_all(two.bytes()));
  auto in = UnbufferedFile::open_read(file());
  ASSERT_TRUE(in) << in.error();
  Block block(UNBUFFERED_ALIGNMENT, 0);
  struct Case {
    std::uint64_t offset;
    bool fills;
  };
  // The file is two units long. Offsets 0 and one unit leave a whole block to read, two units is
  // exactly the end, and 1 << 30 lies far beyond it. Seeking there succeeds; it is read_exact that
  // fails.
  const Case cases[] = {{0, true}, {UNBUFFERED_ALIGNMENT, true}, {2 * UNBUFFERED_ALIGNMENT, false}, {1ull << 30, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    ASSERT_TRUE(in->seek(c.offset));
    auto read = in->read_exact(block.bytes());
    if (c.fills) {
      EXPECT_TRUE(read) << read.error();
    } else {
      EXPECT_EQ(read.error(), "failed to fill whole buffer");
    }
  }
}

}  // namespace
}  // namespace quorvant::platform
