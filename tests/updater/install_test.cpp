#include "updater/install.h"

#include <thread>

#include <gtest/gtest.h>

#include "core/command_line.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/machine.h"
#include "platform/process.h"
#include "shell/command.h"
#include "shell/data_dir.h"
#include "support/eventually.h"
#include "updater/setup_program.h"
#include "updater/version_info.h"
#include "update_fixture.h"

namespace quorvant::updater {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using quorvant::testing::eventually;

class InstallRunTest : public testing::UpdateTest {};

TEST_F(InstallRunTest, WritesTheStoredSetupProgramAndStartsIt) {
  fs::path temp = temp_.path() / "Temp Folder";
  fs::create_directories(temp);
  testing::ScopedEnv tmp("TMP", temp.string().c_str());
  std::string setup = (temp / "Quorvant-0.6.54-Setup.exe").string();
  write_text(setup, "an older file of that name");

  ASSERT_EQ(shell::invoke_command("install_run", Json::object()), Json(nullptr));
  auto info = read_version_info(setup);  // the stored program is a setup program of this version
  ASSERT_TRUE(info);
  EXPECT_EQ(info->product_name, "Quorvant");
  EXPECT_EQ(info->version, "0.6.54");
  std::string started = core::to_compact(Json(*core::build_command_line({setup})));
  EXPECT_NE(wait_for_call(started).find(started), std::string::npos);

  ASSERT_EQ(shell::invoke_command("install_run", Json::object()), Json(nullptr));  // again: same file, started again
  auto starts = [&] {
    std::string log = platform::read_call_log();
    size_t n = 0;
    for (size_t at = log.find(started); at != std::string::npos; at = log.find(started, at + 1)) ++n;
    return n;
  };
  EXPECT_TRUE(eventually([&] { return starts() >= 2; }, "the second start"));
  EXPECT_EQ(starts(), 2u);
}

TEST_F(InstallRunTest, AnUnwritableTemporaryFolderIsReported) {
  testing::ScopedEnv tmp("TMP", (temp_.path() / "missing" / "folder").string().c_str());
  auto reply = shell::invoke_command("install_run", Json::object());
  ASSERT_FALSE(reply);
  EXPECT_TRUE(reply.error().starts_with("Не удалось распаковать установщик: ")) << reply.error();
}

TEST(RemovalCommandTest, QuotesEveryPathAndLeavesForeignFoldersAlone) {
  EXPECT_EQ(removal_command(42, "C:\\Users\\A B\\AppData\\Local\\Quorvant",
                            "C:\\Users\\A B\\AppData\\Local\\dev.tirmoss.quorvant", "D:\\Tools\\Quorvant.exe"),
            "powershell -NoProfile -Command \"Wait-Process -Id 42 -ErrorAction SilentlyContinue\" & "
            "rmdir /s /q \"C:\\Users\\A B\\AppData\\Local\\Quorvant\" & "
            "rmdir /s /q \"C:\\Users\\A B\\AppData\\Local\\dev.tirmoss.quorvant\" & "
            "del /f /q \"D:\\Tools\\Quorvant.exe\"");
  EXPECT_EQ(removal_command(7, "/d/Quorvant", "/d/Other", std::nullopt),
            "powershell -NoProfile -Command \"Wait-Process -Id 7 -ErrorAction SilentlyContinue\" & "
            "rmdir /s /q \"/d/Quorvant\"");
}

class SelfDestructTest : public testing::UpdateTest {};

TEST_F(SelfDestructTest, RemovesTheDataTheFrameworkFolderAndTheProgramAfterItEnded) {
  fs::path local = temp_.path() / "Local Data";
  fs::path program_dir = temp_.path() / "Program Folder";
  fs::create_directories(program_dir);
  fs::path exe = program_dir / "Quorvant";
  fs::copy_file(SELF_DESTRUCT_PROBE, exe);
  write_text(local / "Quorvant" / "tray.json", "{}");
  write_text(local / "Quorvant" / "RegistryBackups" / "a" / "b.reg", "x");
  write_text(local / "dev.tirmoss.quorvant" / "WebKit" / "cache", "x");
  write_text(local / "Other" / "keep.txt", "keep");
  write_text(program_dir / "keep.txt", "keep");

  platform::ChildCommand probe{exe.string(), *core::build_command_line({exe.string()}), {}};
  probe.options.out = platform::Stdio::pipe;
  probe.options.env = {{"LOCALAPPDATA", local.string()}};
  auto child = platform::spawn(probe);
  ASSERT_TRUE(child) << child.error();
  std::string out;
  char buffer[256];
  while (auto n = child->stdout_pipe().read(buffer, sizeof buffer)) {
    if (*n == 0) break;
    out.append(buffer, *n);
  }
  EXPECT_EQ(child->wait(), 0);  // the exit path was asked for code 0
  EXPECT_EQ(out, "null\nstill-there\n");

  EXPECT_TRUE(eventually([&] { return !fs::exists(exe); }, "the program removing itself"));
  EXPECT_FALSE(fs::exists(local / "Quorvant"));
  EXPECT_FALSE(fs::exists(local / "dev.tirmoss.quorvant"));
  EXPECT_FALSE(fs::exists(exe));
  EXPECT_TRUE(fs::exists(local / "Other" / "keep.txt"));
  EXPECT_TRUE(fs::exists(program_dir / "keep.txt"));
  EXPECT_NE(platform::read_call_log().find(R"("tool":"cmd.exe")"), std::string::npos);
}

TEST_F(SelfDestructTest, PathsThatCmdWouldChangeStartNothing) {
  for (const char* name : {"Local %PATH% Data", "Local %%x Data", "Local \"Data\"", "Local\nData"}) {
    SCOPED_TRACE(name);
    fs::path local = temp_.path() / name;
    write_text(local / "Quorvant" / "tray.json", "{}");
    write_text(local / "dev.tirmoss.quorvant" / "cache", "x");
    testing::ScopedEnv env("LOCALAPPDATA", local.string().c_str());
    shell::resolve_start_up_paths();  // the data directory is found at start-up, as the program does
    auto reply = shell::invoke_command("self_destruct", Json::object());
    ASSERT_FALSE(reply);  // never a success that removes nothing, or something else
    EXPECT_TRUE(reply.error().starts_with("Ничего не удалено: ")) << reply.error();
    EXPECT_NE(reply.error().find((local / "Quorvant").string()), std::string::npos) << reply.error();
    EXPECT_TRUE(fs::exists(local / "Quorvant" / "tray.json"));
  }
  EXPECT_EQ(platform::read_call_log().find("cmd.exe"), std::string::npos);
}

}  // namespace
}  // namespace quorvant::updater
