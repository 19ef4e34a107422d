// Files and folders that another user's process placed where the program keeps its own (the data
// folder, the machine-wide folder): a read takes only a regular file of a bounded size, never
// following a link or waiting on a pipe, and a machine-wide folder is made the program's own with
// whatever stood in its place set aside, never followed.
#include "platform/own_folder.h"
#include "platform/regular_file.h"

#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fs.h"
#include "support/test_machine.h"

namespace quorvant::platform {
namespace {

namespace fs = std::filesystem;
using quorvant::testing::TempDir;

constexpr std::uint64_t SIXTY_FOUR_GIB = 64ull << 30;

void plant_text(const fs::path& file, const std::string& text) {
  ASSERT_TRUE(write_file(file.string(), text)) << file;
}

void plant_fifo(const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0) << path; }

void plant_sparse(const fs::path& path, std::uint64_t size) {
  plant_text(path, "");
  fs::resize_file(path, size);
}

TEST(ReadRegularFile, TakesOnlyARegularFileWithinItsLimitAndNeverWaits) {
  TempDir dir;
  const fs::path outside = dir.path() / "outside";
  fs::create_directories(outside);
  plant_text(outside / "secret", "secret");
  plant_fifo(outside / "fifo");
  plant_sparse(outside / "huge", SIXTY_FOUR_GIB);
  const std::uint64_t limit = 16;
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> plant;
    std::optional<std::string> bytes;  // what is read, or nothing when refused
    FileReadErrorKind kind;
  } cases[] = {
      {"a regular file", [&](const fs::path& p) { plant_text(p, "{\"a\":1}"); }, "{\"a\":1}", {}},
      {"an empty file", [&](const fs::path& p) { plant_text(p, ""); }, "", {}},
      {"a file of exactly the limit", [&](const fs::path& p) { plant_text(p, std::string(limit, 'x')); },
       std::string(limit, 'x'), {}},
      {"nothing", [](const fs::path&) {}, std::nullopt, FileReadErrorKind::not_found},
      {"one byte over the limit", [&](const fs::path& p) { plant_text(p, std::string(limit + 1, 'x')); }, std::nullopt,
       FileReadErrorKind::too_large},
      {"a 64 GiB sparse file", [&](const fs::path& p) { plant_sparse(p, SIXTY_FOUR_GIB); }, std::nullopt,
       FileReadErrorKind::too_large},
      {"a pipe without a writer", [&](const fs::path& p) { plant_fifo(p); }, std::nullopt, FileReadErrorKind::not_regular},
      {"a folder", [&](const fs::path& p) { fs::create_directory(p); }, std::nullopt, FileReadErrorKind::not_regular},
      {"a link to a small file", [&](const fs::path& p) { fs::create_symlink(outside / "secret", p); }, std::nullopt,
       FileReadErrorKind::not_regular},
      {"a link to a pipe", [&](const fs::path& p) { fs::create_symlink(outside / "fifo", p); }, std::nullopt,
       FileReadErrorKind::not_regular},
      {"a link to a huge file", [&](const fs::path& p) { fs::create_symlink(outside / "huge", p); }, std::nullopt,
       FileReadErrorKind::not_regular},
      {"a link that leads nowhere", [&](const fs::path& p) { fs::create_symlink(outside / "none", p); }, std::nullopt,
       FileReadErrorKind::not_regular},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path file = dir.path() / ("record-" + std::to_string(n++) + ".json");
    c.plant(file);
    auto read = read_regular_file(file.string(), limit);
    if (c.bytes) {
      ASSERT_TRUE(read) << read.error().message;
      EXPECT_EQ(*read, *c.bytes);
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().kind, c.kind) << read.error().message;
      EXPECT_FALSE(read.error().message.empty());
    }
  }
  EXPECT_EQ(read_regular_file((outside / "secret").string(), limit), "secret");
  EXPECT_EQ(fs::file_size(outside / "huge"), SIXTY_FOUR_GIB);
}

// The folder's state: "folder <mode>" (with " owned" when this process's user owns it), "link",
// "file", "pipe" or "none".
std::string planted_folder_state(const fs::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return "none";
  if (S_ISLNK(st.st_mode)) return "link";
  if (S_ISFIFO(st.st_mode)) return "pipe";
  if (!S_ISDIR(st.st_mode)) return "file";
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  return std::string("folder ") + mode + (st.st_uid == ::geteuid() ? " owned" : "");
}

// What was set aside beside `path`: the state of each "<name>.aside-<n>".
std::vector<std::string> set_aside_beside(const fs::path& path) {
  std::vector<std::string> out;
  const std::string prefix = path.filename().string() + ".aside-";
  for (const auto& entry : fs::directory_iterator(path.parent_path()))
    if (entry.path().filename().string().starts_with(prefix)) out.push_back(planted_folder_state(entry.path()));
  return out;
}

TEST(MakeOwnFolder, MakesTheFolderOnlyItsOwnerWritesAndSetsAsideWhateverStoodInItsPlace) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& folder, const fs::path& elsewhere)> plant;
    std::vector<std::string> aside;  // what is set aside
    bool keeps_content;              // what the folder held stays in it
  } cases[] = {
      {"nothing", [](const fs::path&, const fs::path&) {}, {}, false},
      {"a link to another folder", [](const fs::path& f, const fs::path& e) { fs::create_directory_symlink(e, f); },
       {"link"}, false},
      {"a link that leads nowhere", [](const fs::path& f, const fs::path& e) { fs::create_directory_symlink(e / "none", f); },
       {"link"}, false},
      {"a plain file", [](const fs::path& f, const fs::path&) { plant_text(f, "planted"); }, {"file"}, false},
      {"a pipe", [](const fs::path& f, const fs::path&) { plant_fifo(f); }, {"pipe"}, false},
      {"a folder anyone can write",
       [](const fs::path& f, const fs::path&) {
         fs::create_directory(f);
         plant_text(f / "kept", "kept");
         fs::permissions(f, fs::perms::all);
         // Another user's, where this process may hand it to one (as an administrator).
         if (::geteuid() == 0) (void)!::chown(f.c_str(), 65534, 65534);
       },
       {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path folder = dir.path() / "Quorvant";
    const fs::path elsewhere = dir.path() / "elsewhere";
    fs::create_directory(elsewhere);
    fs::permissions(elsewhere, fs::perms::all);
    plant_text(elsewhere / "canary", "canary");
    c.plant(folder, elsewhere);

    auto made = make_own_folder(folder.string());

    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(planted_folder_state(folder), "folder 0755 owned");
    EXPECT_EQ(set_aside_beside(folder), c.aside);
    EXPECT_EQ(fs::exists(folder / "kept"), c.keeps_content);
    EXPECT_EQ(planted_folder_state(elsewhere), "folder 0777 owned");  // not changed through a link
    EXPECT_EQ(fs::directory_iterator(elsewhere)->path().filename(), "canary");
    EXPECT_TRUE(make_own_folder(folder.string()));  // again: nothing changes
    EXPECT_EQ(set_aside_beside(folder), c.aside);
  }
}

}  // namespace
}  // namespace quorvant::platform
