/*
 * Tests the `reveal` command through invoke_command, looking at what the simulated Explorer
 * received. Files are to be selected in their folder, other local paths opened, and anything not
 * local refused before a process starts. The command replies without waiting for Explorer, so the
 * tests collect the requests through requests(), which polls the session until enough have come.
 * The call log gives a second view, with the exact command lines.
 */
#include "shell/reveal.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "platform/fs.h"
#include "platform/machine.h"
#include "platform/winsim/explorer_session.h"
#include "shell/command.h"
#include "shell_commands.h"
#include "support/eventually.h"
#include "support/test_machine.h"

namespace quorvant::shell {
namespace {

using platform::ExplorerRequest;
using quorvant::testing::eventually;

class RevealTest : public testing::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    testing::register_shell_commands_once();
  }
  // Explorer is not waited for: the requests once `count` have arrived.
  static std::vector<ExplorerRequest> requests(size_t count) {
    // Waits for at least `count`, so a surplus request can show up in the result. A timeout is a
    // non-fatal failure and the shorter list is still returned, which is why callers assert the
    // size before they index it.
    EXPECT_TRUE(eventually([&] { return platform::explorer_session().opened.size() >= count; }, "Explorer's requests"));
    return platform::explorer_session().opened;
  }
};

TEST_F(RevealTest, FilesAreSelectedInTheirFolderAndOtherPathsOpened) {
  const std::string folder = "C:\\Users\\user\\Documents\\Мои профили";
  const std::string file = folder + "\\профиль 1.json";
  ASSERT_TRUE(platform::create_directories(folder));
  ASSERT_TRUE(platform::write_file_atomic(file, "{}"));
  const std::string missing = "C:\\Нет такой папки\\x.json";

  // The missing path also gets a null reply: reveal passes it on to be opened instead of reporting
  // that it doesn't exist.
  for (const std::string& path : {file, folder, missing}) EXPECT_EQ(invoke_command("reveal", {{"path", path}}), Json(nullptr));
  auto opened = requests(3);
  ASSERT_EQ(opened.size(), 3u);
  // Three separate Explorer starts: they may arrive in any order.
  auto has = [&](const ExplorerRequest& r) { return std::find(opened.begin(), opened.end(), r) != opened.end(); };
  // The flag tells selecting from opening: true for the file, false for the folder and for the
  // path that doesn't exist.
  EXPECT_TRUE(has({file, true}));
  EXPECT_TRUE(has({folder, false}));
  EXPECT_TRUE(has({missing, false}));
  std::string calls = platform::read_call_log();
  // The log escapes quotes and backslashes, hence the doubled ones in this raw string. `/select,`
  // and the path share one pair of quotes, which keeps the spaces in the path from splitting the
  // argument.
  EXPECT_NE(calls.find(R"(explorer.exe \"/select,C:\\Users\\user\\Documents\\Мои профили\\профиль 1.json\")"),
            std::string::npos)
      << calls;
}

TEST_F(RevealTest, OnlyLocalPathsStartExplorer) {
  // A drive letter, a colon and a separator are all needed: `C:Windows` depends on the drive's
  // current folder, `\Windows` on the current drive, and `1:\x` has no letter. Two leading
  // separators mean a network path even when slash and backslash are mixed, as in `/\`.
  for (const char* path : {"https://microsoft.com/", "\\\\host\\share", "//host/share", "\\\\?\\UNC\\host\\share",
                           "\\\\.\\PhysicalDrive0", "file:///C:/Windows", "C:Windows", "Windows\\System32",
                           "\\Windows", "shell:startup", "", "1:\\x", "/\\evil.example\\share",
                           "/\\\\evil.example\\share"}) {
    SCOPED_TRACE(path);
    auto reply = invoke_command("reveal", {{"path", path}});
    ASSERT_FALSE(reply);
    EXPECT_NE(reply.error().find("только локальный путь"), std::string::npos) << reply.error();
  }
  // A host path counts as local only inside the machine root.
  for (const std::string& outside : {(temp_.path() / "outside").string(), (machine() / ".." / "outside").string()}) {
    SCOPED_TRACE(outside);
    EXPECT_FALSE(invoke_command("reveal", {{"path", outside}}));
  }
  // A refused path starts nothing: the one request that arrives is the local one made after them.
  EXPECT_EQ(invoke_command("reveal", {{"path", "c:\\Windows"}}), Json(nullptr));
  auto opened = requests(1);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], (ExplorerRequest{"c:\\Windows", false}));
  std::string calls = platform::read_call_log();
  for (const char* refused : {"microsoft.com", "share", "PhysicalDrive", "shell:"})
    EXPECT_EQ(calls.find(refused), std::string::npos) << calls;
}

TEST_F(RevealTest, ExplorerThatCannotStartIsTheSystemText) {
  // Though Explorer isn't waited for, a failure to start it is known in time to be the command's
  // reply.
  testing::ScopedEnv winsim("QUORVANT_WINSIM", "/nonexistent/winsim");
  auto reply = invoke_command("reveal", {{"path", "C:\\Windows"}});
  ASSERT_FALSE(reply);
  EXPECT_NE(reply.error().find("os error 2"), std::string::npos) << reply.error();
}

}  // namespace
}  // namespace quorvant::shell
