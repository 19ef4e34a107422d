// Writes below a guarded folder (the data directory, which unelevated processes can write) follow
// no link placed there: not one in a file's place, nor one in place of a folder above the file.
#include "platform/write_guard.h"

#include <functional>
#include <gtest/gtest.h>

#include "platform/file_stream.h"
#include "platform/fs.h"
#include "platform/shared_file.h"
#include "support/test_machine.h"

namespace quorvant::platform {
namespace {

namespace fs = std::filesystem;

const std::string LINK_REFUSED = "запись через ссылку не выполняется: ";

// One way of writing a file; the error text when it failed.
struct LinkWriter {
  const char* name;
  std::function<std::expected<void, std::string>(const std::string&)> write;
};

std::expected<void, std::string> void_of(std::expected<bool, std::string> r) {
  if (!r) return std::unexpected(r.error());
  return {};
}

const LinkWriter LINK_WRITERS[] = {
    {"write_file_atomic", [](const std::string& p) { return write_file_atomic(p, "new\n"); }},
    {"write_new_file_atomic", [](const std::string& p) { return void_of(write_new_file_atomic(p, "new\n")); }},
    {"write_file", [](const std::string& p) { return write_file(p, "new\n"); }},
    {"append_to_file", [](const std::string& p) { return append_to_file(p, "new\n"); }},
    {"append_line", [](const std::string& p) { return append_line(p, "new\n"); }},
    {"OutputFile::create",
     [](const std::string& p) -> std::expected<void, std::string> {
       auto file = OutputFile::create(p);
       if (!file) return std::unexpected(file.error());
       return file->write("new\n");
     }},
    {"FileLock::acquire",
     [](const std::string& p) -> std::expected<void, std::string> {
       auto lock = FileLock::acquire(p, FileLock::Mode::exclusive);
       if (!lock) return std::unexpected(lock.error());
       return {};
     }},
};

class WriteGuardTest : public testing::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    fs::create_directories(guarded());
    fs::create_directories(outside());
    write_text(canary(), "canary of 20 bytes.\n");
    ASSERT_TRUE(guard_writes_below(guarded().string()));
  }
  fs::path guarded() const { return temp_.path() / "data"; }
  fs::path outside() const { return temp_.path() / "outside"; }
  fs::path canary() const { return outside() / "canary.txt"; }
  // What the outside folder holds, by name and content.
  std::map<std::string, std::string> outside_files() const {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(outside())) files[entry.path().filename().string()] = read_text(entry.path());
    return files;
  }
};

TEST_F(WriteGuardTest, ALinkInTheFilesPlaceIsNotWrittenThrough) {
  const fs::path link = guarded() / "journal.jsonl";
  auto plant = [&] {
    fs::remove(link);
    fs::create_symlink(canary(), link);
  };
  // What writes into the file refuses.
  for (const LinkWriter& writer : LINK_WRITERS) {
    if (std::string_view(writer.name).ends_with("_atomic")) continue;
    SCOPED_TRACE(writer.name);
    plant();
    auto written = writer.write(link.string());
    ASSERT_FALSE(written);
    EXPECT_NE(written.error().find(LINK_REFUSED + link.string()), std::string::npos) << written.error();
    EXPECT_EQ(outside_files(), (std::map<std::string, std::string>{{"canary.txt", "canary of 20 bytes.\n"}}));
    EXPECT_TRUE(fs::is_symlink(link));
  }
  // What replaces the file whole puts a file of its own in the link's place, or finds the name taken.
  plant();
  ASSERT_TRUE(write_file_atomic(link.string(), "new\n"));
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_EQ(read_text(link), "new\n");
  plant();
  EXPECT_EQ(write_new_file_atomic(link.string(), "new\n"), false);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(outside_files(), (std::map<std::string, std::string>{{"canary.txt", "canary of 20 bytes.\n"}}));
}

TEST_F(WriteGuardTest, ALinkInPlaceOfAFolderAboveIsNotWrittenThrough) {
  // A link to a folder, as a junction is, one and two levels above the file.
  fs::create_directories(guarded() / "RegistryBackups");
  fs::create_directory_symlink(outside(), guarded() / "RegistryBackups" / "20260101");
  fs::create_directory_symlink(outside(), guarded() / "run");
  struct Case {
    fs::path file;
    fs::path link;  // the one the message names
  };
  const Case cases[] = {{guarded() / "run" / "launch.cmd", guarded() / "run"},
                        {guarded() / "RegistryBackups" / "20260101" / "README.txt", guarded() / "RegistryBackups" / "20260101"},
                        {guarded() / "run" / "deeper" / "x.txt", guarded() / "run"}};
  for (const LinkWriter& writer : LINK_WRITERS) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(writer.name) + " " + c.file.string());
      auto written = writer.write(c.file.string());
      ASSERT_FALSE(written);
      EXPECT_TRUE(written.error().ends_with(LINK_REFUSED + c.link.string())) << written.error();
      EXPECT_EQ(outside_files(), (std::map<std::string, std::string>{{"canary.txt", "canary of 20 bytes.\n"}}));
    }
  }
}

// Folders made, renamed and deleted below the guarded folder: never through a link on the way; a
// link in the last place is itself what is renamed or deleted.
TEST_F(WriteGuardTest, FoldersAreMadeRenamedAndDeletedNeverThroughALink) {
  write_text(outside() / "portable" / "older" / "keep.txt", "kept");
  fs::create_directory_symlink(outside() / "portable", guarded() / "portable");
  const std::string link = (guarded() / "portable").string();
  auto in_link = [&](const char* name) { return (guarded() / "portable" / name).string(); };
  struct Case {
    const char* name;
    std::function<std::expected<void, std::string>()> run;
  };
  const Case through[] = {
      {"create_directories", [&] { return create_directories(in_link("new")); }},
      {"create_new_directory", [&] { return void_of(create_new_directory(in_link("new"))); }},
      {"remove_all", [&] { return remove_all(in_link("older")); }},
      {"remove_file", [&] { return remove_file(in_link("canary.txt")); }},
      {"rename_path out", [&] { return rename_path(in_link("older"), (guarded() / "older").string()); }},
      {"rename_path in", [&] { return rename_path((guarded() / "mine").string(), in_link("older")); }},
  };
  fs::create_directories(guarded() / "mine");
  for (const Case& c : through) {
    SCOPED_TRACE(c.name);
    auto done = c.run();
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), LINK_REFUSED + link);
  }
  EXPECT_EQ(read_text(outside() / "portable" / "older" / "keep.txt"), "kept");
  EXPECT_FALSE(fs::exists(outside() / "portable" / "new"));
  EXPECT_TRUE(fs::is_directory(guarded() / "mine"));

  EXPECT_EQ(create_directories(link).error(), LINK_REFUSED + link);
  ASSERT_TRUE(rename_path(link, (guarded() / "renamed").string()));
  EXPECT_TRUE(fs::is_symlink(guarded() / "renamed"));
  ASSERT_TRUE(remove_all((guarded() / "renamed").string()));
  EXPECT_FALSE(fs::exists(fs::symlink_status(guarded() / "renamed")));
  EXPECT_EQ(read_text(outside() / "portable" / "older" / "keep.txt"), "kept");
  EXPECT_EQ(outside_files().at("canary.txt"), "canary of 20 bytes.\n");

  // Real folders below are made, renamed and deleted as before.
  ASSERT_TRUE(create_directories((guarded() / "a" / "b" / "c").string()));
  ASSERT_TRUE(rename_path((guarded() / "a" / "b").string(), (guarded() / "a" / "d").string()));
  EXPECT_TRUE(fs::is_directory(guarded() / "a" / "d" / "c"));
  ASSERT_TRUE(remove_all((guarded() / "a").string()));
  EXPECT_FALSE(fs::exists(guarded() / "a"));
  EXPECT_TRUE(remove_all((guarded() / "absent" / "x").string()));
}

// The guarded folder is the one found when it was guarded: neither it nor the folder it lies in
// may be a link then, and one put in its place later is not followed.
TEST_F(WriteGuardTest, TheGuardedFolderIsTakenOnlyWhenNoLinkLeadsToIt) {
  const fs::path via_link = temp_.path() / "local-link";
  fs::create_directory_symlink(outside(), via_link);
  struct Case {
    const char* name;
    fs::path folder;
    fs::path link;
  };
  const Case cases[] = {{"the folder it lies in is a link", via_link / "Quorvant", via_link},
                        {"the folder is a link", via_link, via_link}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto taken = guard_writes_below(c.folder.string());
    ASSERT_FALSE(taken);
    const std::string refusal = "Папка " + c.folder.string() + " не используется: " + c.link.string() +
                                " — ссылка на другую папку, через неё программа ничего не пишет и не удаляет";
    EXPECT_EQ(taken.error(), refusal);
    for (const LinkWriter& writer : LINK_WRITERS) {
      auto written = writer.write((c.folder / "x.txt").string());
      ASSERT_FALSE(written);
      EXPECT_TRUE(written.error().ends_with(refusal)) << writer.name;
    }
    EXPECT_EQ(create_directories(c.folder.string()).error(), refusal);
    EXPECT_EQ(read_file((c.folder / "canary.txt").string()).error(), refusal);
    EXPECT_FALSE(is_regular_file((c.folder / "canary.txt").string()));
  }
  EXPECT_EQ(outside_files(), (std::map<std::string, std::string>{{"canary.txt", "canary of 20 bytes.\n"}}));

  // Swapped for a link afterwards: what is written lands in the folder taken, wherever it went.
  fs::rename(guarded(), temp_.path() / "moved");
  fs::create_directory_symlink(outside(), guarded());
  ASSERT_TRUE(append_line((guarded() / "journal.jsonl").string(), "line\n"));
  EXPECT_EQ(read_text(temp_.path() / "moved" / "journal.jsonl"), "line\n");
  EXPECT_EQ(outside_files(), (std::map<std::string, std::string>{{"canary.txt", "canary of 20 bytes.\n"}}));
}

TEST_F(WriteGuardTest, RealFoldersAndFilesBelowAreWrittenAsBefore) {
  fs::create_directories(guarded() / "RegistryBackups" / "20260101");
  for (const LinkWriter& writer : LINK_WRITERS) {
    SCOPED_TRACE(writer.name);
    for (const fs::path& file : {guarded() / "plain.txt", guarded() / "RegistryBackups" / "20260101" / "README.txt"}) {
      fs::remove(file);
      auto written = writer.write(file.string());
      ASSERT_TRUE(written) << written.error();
      EXPECT_TRUE(fs::is_regular_file(file));
    }
  }
  // Links above the guarded folder, and the folder named through one, are the user's own setup.
  fs::create_directory_symlink(guarded(), temp_.path() / "data-link");
  ASSERT_TRUE(append_line((temp_.path() / "data-link" / "plain.txt").string(), "via the folder's own link\n"));
  EXPECT_TRUE(read_text(guarded() / "plain.txt").ends_with("via the folder's own link\n"));
}

TEST_F(WriteGuardTest, OutsideTheGuardedFolderLinksAreFollowedAsBefore) {
  fs::path link = temp_.path() / "elsewhere.txt";
  fs::create_symlink(canary(), link);
  ASSERT_TRUE(append_line(link.string(), "appended\n"));
  EXPECT_EQ(read_text(canary()), "canary of 20 bytes.\nappended\n");
}

}  // namespace
}  // namespace quorvant::platform
