// The file functions with one system call made to fail (or to write less than asked) at a time:
// what each reports, what it leaves on disk, and that it leaves no descriptor open.
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>

#include "core/try.h"
#include "open_descriptors.h"
#include "platform/file_stream.h"
#include "platform/fs.h"
#include "platform/posix/syscalls.h"
#include "platform/script_file.h"
#include "support/test_machine.h"

namespace quorvant::platform {
namespace {

namespace fs = std::filesystem;
using posix::Syscalls;
using posix::system_calls;

int calls = 0;  // calls of the step made to misbehave, since the step was installed

ssize_t half_write(int fd, const void* bytes, size_t size) {
  ++calls;
  return system_calls().write(fd, bytes, size > 1 ? size / 2 : size);
}
ssize_t half_then_full_disk(int fd, const void* bytes, size_t size) {
  if (calls == 1) return errno = ENOSPC, -1;
  return half_write(fd, bytes, size);
}
ssize_t interrupted_first(int fd, const void* bytes, size_t size) {
  if (calls++ == 0) return errno = EINTR, -1;
  return system_calls().write(fd, bytes, size);
}
ssize_t interrupted_read(int fd, void* buffer, size_t size) {
  if (calls++ == 0) return errno = EINTR, -1;
  return system_calls().read(fd, buffer, size);
}
int closes_with_error(int fd) {
  system_calls().close(fd);  // Linux closes the descriptor whatever close reports
  return errno = EIO, -1;
}
int reports_huge_size(int fd, struct stat* st) {
  int r = system_calls().fstat(fd, st);
  st->st_size = INT64_MAX;  // the string for it cannot be allocated
  return r;
}

// One step made to misbehave: what it does to a table of the system's calls.
struct Step {
  const char* name;
  std::function<void(Syscalls&)> install;
};

const Step OPEN_DENIED{"open", [](Syscalls& s) { s.open = [](const char*, int, mode_t) { return errno = EACCES, -1; }; }};
const Step WRITE_FULL{"write", [](Syscalls& s) { s.write = [](int, const void*, size_t) -> ssize_t { return errno = ENOSPC, -1; }; }};
const Step SHORT_WRITES{"short writes", [](Syscalls& s) { s.write = half_write; }};
const Step SHORT_THEN_FULL{"short write, then a full disk", [](Syscalls& s) { s.write = half_then_full_disk; }};
const Step WRITE_INTERRUPTED{"interrupted write", [](Syscalls& s) { s.write = interrupted_first; }};
const Step FSYNC_FAILS{"fsync", [](Syscalls& s) { s.fsync = [](int) { return errno = EIO, -1; }; }};
const Step CLOSE_FAILS{"close", [](Syscalls& s) { s.close = closes_with_error; }};
const Step RENAME_FAILS{"rename", [](Syscalls& s) { s.rename = [](const char*, const char*) { return errno = EXDEV, -1; }; }};
const Step LINK_FAILS{"link", [](Syscalls& s) { s.link = [](const char*, const char*) { return errno = EIO, -1; }; }};

// The step installed for the life of the object; the system's calls again after.
class Injected {
 public:
  explicit Injected(const Step& step) {
    calls = 0;
    step.install(posix::syscalls());
  }
  ~Injected() { posix::syscalls() = system_calls(); }
};

using Writer = std::function<std::expected<void, std::string>(const std::string& path, std::string_view bytes)>;

struct WriterCase {
  const Step& step;
  bool succeeds;
  std::optional<std::string> left;  // the file's content after; nullopt: no file
};

std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_text(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

class FileFailuresTest : public ::testing::Test {
 protected:
  std::string file() const { return (dir_.path() / "data.txt").string(); }
  // What the folder holds: the file's content, or nullopt without it; no other entry (a temporary) may be left.
  std::optional<std::string> left_on_disk() const {
    std::optional<std::string> content;
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      EXPECT_EQ(entry.path().filename(), "data.txt") << "left behind";
      if (entry.path().filename() == "data.txt") content = read_text(entry.path());
    }
    return content;
  }

  // Runs `writer` over a file holding `old` (none when nullopt) under each case's step.
  void check_writer(const Writer& writer, const std::optional<std::string>& old, const std::vector<WriterCase>& cases) {
    const std::string file = this->file();
    for (const WriterCase& c : cases) {
      SCOPED_TRACE(c.step.name);
      fs::remove(file);
      if (old) write_text(file, *old);
      const int before = open_descriptors();
      std::expected<void, std::string> written;
      {
        Injected step(c.step);
        written = writer(file, "new line\n");
      }
      EXPECT_EQ(written.has_value(), c.succeeds) << (written ? "" : written.error());
      if (!written) {
        EXPECT_NE(written.error().find("os error"), std::string::npos) << written.error();
      }
      EXPECT_EQ(open_descriptors(), before);
      EXPECT_EQ(left_on_disk(), c.left);
    }
  }

  testing::TempDir dir_;
};

TEST_F(FileFailuresTest, AnAtomicWriteLeavesTheOldFileOrTheNewOneWhole) {
  const std::string old = "old\n", whole = "new line\n";
  check_writer([](const std::string& p, std::string_view b) { return write_file_atomic(p, b); }, old,
               {{OPEN_DENIED, false, old},
                {WRITE_FULL, false, old},
                {SHORT_WRITES, true, whole},
                {WRITE_INTERRUPTED, true, whole},
                {SHORT_THEN_FULL, false, old},
                {FSYNC_FAILS, false, old},
                {CLOSE_FAILS, false, old},
                {RENAME_FAILS, false, old}});
}

TEST_F(FileFailuresTest, ANewFileIsMadeWholeOrNotAtAll) {
  auto write_new = [](const std::string& p, std::string_view b) -> std::expected<void, std::string> {
    auto made = write_new_file_atomic(p, b);
    if (!made) return std::unexpected(made.error());
    EXPECT_TRUE(*made);
    return {};
  };
  check_writer(write_new, std::nullopt,
               {{OPEN_DENIED, false, std::nullopt},
                {WRITE_FULL, false, std::nullopt},
                {SHORT_WRITES, true, "new line\n"},
                {SHORT_THEN_FULL, false, std::nullopt},
                {FSYNC_FAILS, false, std::nullopt},
                {CLOSE_FAILS, false, std::nullopt},
                {LINK_FAILS, false, std::nullopt}});
}

// Appended bytes are written in full or not at all.
TEST_F(FileFailuresTest, AnAppendIsWrittenWholeOrNotAtAll) {
  const std::string old = "old\n";
  check_writer([](const std::string& p, std::string_view b) { return append_to_file(p, b); }, old,
               {{OPEN_DENIED, false, old},
                {WRITE_FULL, false, old},
                {SHORT_WRITES, true, old + "new line\n"},
                {WRITE_INTERRUPTED, true, old + "new line\n"},
                {SHORT_THEN_FULL, false, old},
                {CLOSE_FAILS, false, old + "new line\n"}});
  check_writer([](const std::string& p, std::string_view b) { return append_to_file(p, b); }, "no line end",
               {{SHORT_WRITES, true, "no line endnew line\n"}, {SHORT_THEN_FULL, false, "no line end"}});
}

// An appended line is written whole or not at all, and never joins a fragment that a crash left
// at the end of the file.
TEST_F(FileFailuresTest, AnAppendedLineStandsOnALineOfItsOwn) {
  const auto append = [](const std::string& p, std::string_view b) { return append_line(p, b); };
  const std::string cut = "old\nhalf of a li";
  check_writer(append, cut,
               {{SHORT_WRITES, true, cut + "\nnew line\n"},
                {SHORT_THEN_FULL, false, cut},
                {WRITE_FULL, false, cut}});
  check_writer(append, "old\n", {{SHORT_WRITES, true, "old\nnew line\n"}, {SHORT_THEN_FULL, false, "old\n"}});
  check_writer(append, std::nullopt, {{SHORT_WRITES, true, "new line\n"}, {SHORT_THEN_FULL, false, ""}});
}

TEST_F(FileFailuresTest, APlainWriteReportsWhereItStopped) {
  const std::string old = "old\n";
  check_writer([](const std::string& p, std::string_view b) { return write_file(p, b); }, old,
               {{OPEN_DENIED, false, old},
                {WRITE_FULL, false, ""},
                {SHORT_WRITES, true, "new line\n"},
                {SHORT_THEN_FULL, false, "new "},
                {CLOSE_FAILS, false, "new line\n"}});
}

TEST_F(FileFailuresTest, AStreamedFileClosesOnEveryFailure) {
  const std::string old = "old\n", whole = "new line\n";
  auto stream = [](const std::string& p, std::string_view b) -> std::expected<void, std::string> {
    OutputFile out = TRY(OutputFile::create(p));
    TRY(out.write(b));
    return out.close();
  };
  check_writer(stream, old,
               {{OPEN_DENIED, false, old},
                {WRITE_FULL, false, ""},
                {SHORT_WRITES, true, whole},
                {SHORT_THEN_FULL, false, "new "},
                {FSYNC_FAILS, false, whole},
                {CLOSE_FAILS, false, whole}});
}

// A held script replaces whatever had its name, so a failure leaves no file at all.
TEST_F(FileFailuresTest, AHeldScriptIsWrittenWholeOrRemoved) {
  auto hold = [](const std::string& p, std::string_view b) -> std::expected<void, std::string> {
    HeldScriptFile held = TRY(HeldScriptFile::create(p, b));
    EXPECT_TRUE(held.unchanged());
    held.keep();
    return {};
  };
  check_writer(hold, "old\n",
               {{OPEN_DENIED, false, std::nullopt},
                {WRITE_FULL, false, std::nullopt},
                {SHORT_WRITES, true, "new line\n"},
                {SHORT_THEN_FULL, false, std::nullopt},
                {FSYNC_FAILS, false, std::nullopt}});
}

TEST_F(FileFailuresTest, AFailedReadLeavesNoDescriptorOpen) {
  write_text(file(), "content");
  const int before = open_descriptors();
  {
    Injected step({"read", [](Syscalls& s) { s.read = [](int, void*, size_t) -> ssize_t { return errno = EIO, -1; }; }});
    auto read = read_file(file());
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().find("os error 5"), std::string::npos) << read.error();
  }
  EXPECT_EQ(open_descriptors(), before);
  {
    Injected step({"interrupted read", [](Syscalls& s) { s.read = interrupted_read; }});
    EXPECT_EQ(read_file(file()).value_or("failed"), "content");
  }
  EXPECT_EQ(open_descriptors(), before);
  {
    // The allocation for the size the file reports fails while the file is open.
    Injected step({"huge size", [](Syscalls& s) { s.fstat = reports_huge_size; }});
    EXPECT_ANY_THROW((void)read_file(file()));
  }
  EXPECT_EQ(open_descriptors(), before);
}

}  // namespace
}  // namespace quorvant::platform
