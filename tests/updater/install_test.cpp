/*
 * Runs the install_run and self_destruct commands on the test machine and judges them by the call
 * log and the files left behind. install_run has to write the stored setup program to disk and
 * start exactly those bytes, even when another program interferes or the folder cannot be made.
 * self_destruct ends its own process and deletes its own program, so the successful case runs in a
 * separate probe process, while the refusals run in the test itself. The text of the removal
 * command is also checked on its own, with nothing started.
 */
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

// The setup program's start lines in the call log: each names its own copy.
size_t setup_starts() {
  std::string log = platform::read_call_log();
  size_t n = 0;
  // The match spans the end of the program's path and the key after it, so a setup program merely
  // named inside a command line is not counted. Searching on from at + 1 counts each match once.
  for (size_t at = log.find("Quorvant-0.6.54-Setup.exe\",\"commandLine\""); at != std::string::npos;
       at = log.find("Quorvant-0.6.54-Setup.exe\",\"commandLine\"", at + 1))
    ++n;
  return n;
}

TEST_F(InstallRunTest, WritesTheStoredSetupProgramAndStartsIt) {
  ASSERT_EQ(shell::invoke_command("install_run", Json::object()), Json(nullptr));
  std::string setup = started_program(wait_for_call("Setup.exe"));
  EXPECT_TRUE(setup.ends_with("/Quorvant-0.6.54-Setup.exe")) << setup;
  auto info = read_version_info(setup);  // the stored program is a setup program of this version, kept for it
  ASSERT_TRUE(info);
  EXPECT_EQ(info->product_name, "Quorvant");
  EXPECT_EQ(info->version, "0.6.54");
  // The log holds JSON, where backslashes and quotes are escaped, so the expected command line is
  // searched for in the same form. Its enclosing quotes make the match cover the whole value, not
  // just a part of a longer line.
  std::string started = core::to_compact(Json(*core::build_command_line({platform::windows_path_of(setup)})));
  EXPECT_NE(platform::read_call_log().find(started), std::string::npos);

  ASSERT_EQ(shell::invoke_command("install_run", Json::object()), Json(nullptr));  // again: written and started again
  EXPECT_TRUE(eventually([&] { return setup_starts() >= 2; }, "the second start"));
  EXPECT_EQ(setup_starts(), 2u);
}

// The user's other programs can write TEMP while the setup program starts elevated.
TEST_F(InstallRunTest, TheSetupProgramThatStartsIsTheOneWritten) {
  fs::path temp = temp_.path() / "Temp Folder";
  fs::create_directories(temp);
  testing::ScopedEnv tmp("TMP", temp.string().c_str());
  // The planted program carries the same product and version and differs only in its bytes (7000
  // in all), so version details could not tell the two apart.
  race_at_next_start(temp / "Quorvant-0.6.54-Setup.exe", installer_bytes("Quorvant", "0.6.54", 7000));

  ASSERT_EQ(shell::invoke_command("install_run", Json::object()), Json(nullptr));
  std::string setup = started_program(wait_for_call("Setup.exe"));
  // If nothing was swapped in, the comparison below would pass without proving anything.
  ASSERT_TRUE(race_took_place());
  auto stored = stored_setup_program();
  EXPECT_EQ(platform::read_file(setup), std::string(reinterpret_cast<const char*>(stored.data()), stored.size())) << setup;
}

TEST_F(InstallRunTest, AFolderForTheSetupProgramThatCannotBeMadeIsReported) {
  // No folder can be created below a regular file, so making the setup program's folder has to
  // fail.
  write_text(temp_.path() / "Windows", "a file where the system folder would be");
  testing::ScopedEnv root("SystemRoot", (temp_.path() / "Windows").string().c_str());
  auto reply = shell::invoke_command("install_run", Json::object());
  ASSERT_FALSE(reply);
  EXPECT_TRUE(reply.error().starts_with("Не удалось распаковать установщик: ")) << reply.error();
  EXPECT_EQ(setup_starts(), 0u);
}

TEST(RemovalCommandTest, QuotesEveryPathAndLeavesForeignFoldersAlone) {
  // Waiting for the process comes first because Windows does not let a running program's file be
  // deleted. The parts are joined by &, which goes on after a failure, so a folder that is already
  // gone does not keep the program from being deleted.
  EXPECT_EQ(removal_command(42, "C:\\Users\\A B\\AppData\\Local\\Quorvant",
                            "C:\\Users\\A B\\AppData\\Local\\dev.tirmoss.quorvant", "D:\\Tools\\Quorvant.exe"),
            "powershell -NoProfile -Command \"Wait-Process -Id 42 -ErrorAction SilentlyContinue\" & "
            "rmdir /s /q \"C:\\Users\\A B\\AppData\\Local\\Quorvant\" & "
            "rmdir /s /q \"C:\\Users\\A B\\AppData\\Local\\dev.tirmoss.quorvant\" & "
            "del /f /q \"D:\\Tools\\Quorvant.exe\"");
  // The second folder is named Other, so it gets no rmdir, and without a program path there is no
  // del.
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
  // The program deletes itself, so a copy is run and the built probe stays for later runs.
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
  // The pipe is read to its end before the wait; a child blocked on a full pipe would never exit.
  while (auto n = child->stdout_pipe().read(buffer, sizeof buffer)) {
    if (*n == 0) break;
    out.append(buffer, *n);
  }
  EXPECT_EQ(child->wait(), 0);  // the exit path was asked for code 0
  EXPECT_EQ(out, "null\nstill-there\n");

  // The program is the last thing the removal command deletes, so once it is gone both rmdir steps
  // have run and the folders can be checked without waiting.
  EXPECT_TRUE(eventually([&] { return !fs::exists(exe); }, "the program removing itself"));
  EXPECT_FALSE(fs::exists(local / "Quorvant"));
  EXPECT_FALSE(fs::exists(local / "dev.tirmoss.quorvant"));
  EXPECT_FALSE(fs::exists(exe));
  EXPECT_TRUE(fs::exists(local / "Other" / "keep.txt"));
  EXPECT_TRUE(fs::exists(program_dir / "keep.txt"));
  EXPECT_NE(platform::read_call_log().find(R"("tool":"cmd.exe")"), std::string::npos);
}

TEST_F(SelfDestructTest, PathsThatCmdWouldChangeStartNothing) {
  // cmd expands %NAME% even inside quotes, a quote in the path ends the quoting, and a line break
  // ends the command. With any of these, rmdir could be given another path than the one meant.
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
