// The front end as a script sees it: the built program, its arguments, its document, its exit code.
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "quorvant_child.h"
#include "support/test_machine.h"

namespace quorvant::testing {
namespace {

namespace fs = std::filesystem;

// The message goes in without JSON escaping, so it must hold no quotes, backslashes or control
// characters.
std::string error_document(const std::string& message) { return "{\n  \"error\": \"" + message + "\"\n}"; }

class FrontEndTest : public MachineTest {};

// Modes that fail before they load anything, so only the front end decides the outcome.
TEST_F(FrontEndTest, OptionValuesModesAndStandardOutput) {
  // The first message comes from --run and the second from --profile or --level, so the text shows
  // which mode was chosen.
  const std::string bad_action = error_document("неизвестное действие bogus");
  const std::string no_plan = error_document("нужен --profile файл или --level уровень");
  struct Case {
    std::vector<std::string> args;
    std::string document;
  };
  // In "--profile --run --action bogus" --profile stands first and has no value, since "--run"
  // starts with dashes; its complaint about the missing plan is the answer and the action is not
  // judged. With --run first the action is. An empty action is a value like any other and is
  // refused by name, and each byte that is not UTF-8 becomes one U+FFFD.
  const Case cases[] = {
      {{"--run", "--action", "bogus"}, bad_action},
      {{"--action", "bogus", "--run"}, bad_action},                    // flag position plays no part
      {{"--run", "x", "--action", "Apply"}, error_document("неизвестное действие Apply")},
      {{"--run", "--action", ""}, error_document("неизвестное действие ")},
      {{"--run", "--action", "bogus", "--action", "apply"}, bad_action},  // first occurrence only
      {{"--out", "--run", "--action", "bogus"}, bad_action},          // --out without value: stdout
      {{"--run", "--action", "bogus", "--out"}, bad_action},          // --out last: stdout
      {{"--profile", "--run", "--action", "bogus"}, no_plan},         // first flag wins
      {{"--run", "--profile", "--action", "bogus"}, bad_action},
      {{"--profile"}, no_plan},
      {{"--level", "--profile"}, no_plan},
      {{"--level", "--x", "--profile", "--y"}, no_plan},
      {{"--run", "--action", "\xff\xfe"}, error_document("неизвестное действие \uFFFD\uFFFD")},
      {{"--LIST", "--run", "--action", "bogus"}, bad_action},
  };
  for (const Case& c : cases) {
    ChildRun run = run_quorvant(c.args, temp_.path());
    EXPECT_EQ(run.code, 2) << ::testing::PrintToString(c.args) << run.err;
    EXPECT_EQ(run.out, printed(c.document)) << ::testing::PrintToString(c.args);
  }
}

TEST_F(FrontEndTest, OutFileReceivesTheDocumentWithoutLineBreak) {
  // The relative names are resolved in the folder the program is started in, and only the first
  // --out may create a file.
  ChildRun run = run_quorvant({"--run", "--action", "bogus", "--out", "report.json", "--out", "other.json"}, temp_.path());
  EXPECT_EQ(run.code, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(read_text(temp_.path() / "report.json"), error_document("неизвестное действие bogus"));
  EXPECT_FALSE(fs::exists(temp_.path() / "other.json"));

  // An existing file is replaced whole.
  write_text(temp_.path() / "report.json", std::string(4096, 'x'));
  // The old 4096 bytes are longer than the new document, so writing over them without truncation
  // would leave a tail of "x".
  run = run_quorvant({"--profile", "--out", "report.json"}, temp_.path());
  EXPECT_EQ(run.code, 2);
  EXPECT_EQ(read_text(temp_.path() / "report.json"), error_document("нужен --profile файл или --level уровень"));
}

TEST_F(FrontEndTest, OutFileThroughALinkWritesItsTarget) {
  const fs::path dir = temp_.path();
  fs::create_directories(dir / "sub");
  write_text(dir / "target.json", "old");
  // A relative link target is resolved from the link's own folder, so these two work whatever the
  // current folder is.
  fs::create_symlink("target.json", dir / "link.json");
  fs::create_symlink("link.json", dir / "chain.json");
  fs::create_symlink(dir / "sub" / "new.json", dir / "dangling.json");
  struct Case {
    const char* out;
    fs::path written;
  } cases[] = {
      {"link.json", dir / "target.json"},
      {"chain.json", dir / "target.json"},          // a link to a link
      {"dangling.json", dir / "sub" / "new.json"},  // a missing target is created
  };
  const std::string document = error_document("неизвестное действие bogus");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    // Clears the target so that the text read below comes from this run; fs::remove does not fail
    // when new.json is not there yet.
    fs::remove(c.written);
    ChildRun run = run_quorvant({"--run", "--action", "bogus", "--out", c.out}, dir);
    EXPECT_EQ(run.code, 2) << run.err;
    // Renaming a finished temporary file onto the given path would turn the link into a plain
    // file.
    EXPECT_TRUE(fs::is_symlink(dir / c.out));
    EXPECT_EQ(read_text(c.written), document);
  }
}

TEST_F(FrontEndTest, OutFileThatIsAPipeIsWrittenNotReplaced) {
  const fs::path fifo = temp_.path() / "report.pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opened for reading first, without waiting, so the program's open for writing does not block.
  int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  // The document stays in the pipe's buffer after the program has ended, because the reading end
  // is still open here.
  ChildRun run = run_quorvant({"--profile", "--out", "report.pipe"}, temp_.path());
  EXPECT_EQ(run.code, 2) << run.err;
  std::string received(4096, '\0');
  // One read is enough: the document is far shorter than 4096 bytes, and the writer has already
  // finished.
  ssize_t n = ::read(reader, received.data(), received.size());
  ::close(reader);
  // A failed read returns -1, which as a size would be enormous; it counts as empty text, and the
  // comparison reports it.
  received.resize(n > 0 ? static_cast<size_t>(n) : 0);
  EXPECT_EQ(received, error_document("нужен --profile файл или --level уровень"));
  EXPECT_EQ(fs::status(fifo).type(), fs::file_type::fifo);
}

TEST_F(FrontEndTest, OutFileThatCannotBeWrittenGivesThreeAndNoText) {
  fs::create_directories(temp_.path() / "a-folder");
  // A folder that does not exist, an empty name, and a folder in place of a file. The empty name
  // is a value that cannot be opened, unlike --out with no value, which means standard output.
  for (std::string out : {"missing/dir/report.json", "", "a-folder"}) {
    ChildRun run = run_quorvant({"--run", "--action", "bogus", "--out", out}, temp_.path());
    // The failed write replaces the mode's own code 2 with 3, and the document does not fall back
    // to standard output.
    EXPECT_EQ(run.code, 3) << out;
    EXPECT_EQ(run.out, "") << out;
    EXPECT_EQ(run.err, "") << out;
  }
  // Missing parent folders are not created on the way.
  EXPECT_FALSE(fs::exists(temp_.path() / "missing"));
  EXPECT_TRUE(fs::is_directory(temp_.path() / "a-folder"));
}

TEST_F(FrontEndTest, OutFileKeepsItsModeAndAReadOnlyOneIsNotReplaced) {
  // Replacing a file by a rename needs write permission on its folder only, so the last two cases
  // hold only if the file's own mode is respected.
  struct Case {
    fs::perms mode;
    int code;
    bool written;
  } cases[] = {
      {fs::perms(0640), 2, true},
      {fs::perms(0600), 2, true},
      {fs::perms(0444), 3, false},  // read-only: refused, left as it was
      {fs::perms(0400), 3, false},
  };
  const fs::path out = temp_.path() / "report.json";
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    // The round before may have left a read-only file that could not be opened for writing;
    // deleting it needs permission on the folder alone.
    fs::remove(out);
    write_text(out, "old");
    fs::permissions(out, c.mode);
    ChildRun run = run_quorvant({"--run", "--action", "bogus", "--out", "report.json"}, temp_.path());
    EXPECT_EQ(run.code, c.code) << run.err;
    EXPECT_EQ(read_text(out), c.written ? error_document("неизвестное действие bogus") : "old");
    // A file created anew in place of the old one would have default permissions, so the mode is
    // compared after the write as well.
    EXPECT_EQ(fs::status(out).permissions() & fs::perms::all, c.mode);
  }
}

TEST_F(FrontEndTest, MissingOrClosedStandardOutputKeepsTheExitCode) {
  platform::ChildCommand command = quorvant_command({"--run", "--action", "bogus"}, temp_.path());
  command.options.out = platform::Stdio::null;
  auto discarded = platform::spawn(command);
  ASSERT_TRUE(discarded) << discarded.error();
  // Discarded output does not count as a failed write: the code stays 2 and does not become 3 as
  // with --out.
  EXPECT_EQ(discarded->wait(), 2);

  // A reader that has gone away: the write fails instead of ending the process by a signal.
  command.options.out = platform::Stdio::pipe;
  auto closed = platform::spawn(command);
  ASSERT_TRUE(closed) << closed.error();
  closed->stdout_pipe().close();
  // The result is 2 whichever comes first, the program's write or the close above.
  EXPECT_EQ(closed->wait(), 2);
}

}  // namespace
}  // namespace quorvant::testing
