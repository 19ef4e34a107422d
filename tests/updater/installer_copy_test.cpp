/*
 * Takes a setup file through update_inspect, update_prepare and update_restart. Inspecting judges
 * the file by its name and version details; preparing runs as a job that reports its progress as
 * events and leaves its result in prepared_installer(); restarting starts a copy of that file and
 * asks the program to exit. The job has to end before prepared_installer() is read or a restart is
 * tried, so the tests wait for its last event first. Several tests change a file between two of
 * these steps, where only a renewed check or a private copy can notice or withstand it.
 */
#include "updater/installer_copy.h"

#include <functional>

#include <gtest/gtest.h>

#include "core/command_line.h"
#include "core/path_text.h"
#include "core/sha256.h"
#include "platform/fs.h"
#include "platform/machine.h"
#include "shell/app_exit.h"
#include "shell/command.h"
#include "shell/data_dir.h"
#include "support/eventually.h"
#include "update_fixture.h"

namespace quorvant::updater {
namespace {

using testing::EventRecorder;

Json copy_event(std::uint64_t done, std::uint64_t total) {
  return Json{{"phase", "copy"}, {"done", done}, {"total", total}};
}

class InstallerCopyTest : public testing::UpdateTest {
 protected:
  // Files go to a downloads folder outside the Update folder, so preparing one of them really has
  // to copy it. A second call with the same name overwrites the first file.
  std::string put(const std::string& name, const std::string& bytes) {
    auto path = temp_.path() / "downloads" / name;
    write_text(path, bytes);
    return path.string();
  }
  shell::CommandResult inspect(const std::string& path) { return shell::invoke_command("update_inspect", Json{{"path", path}}); }
  // Being a member, it exists before the test body starts its first job.
  EventRecorder events_;
};

TEST_F(InstallerCopyTest, InspectAcceptsOnlySetupProgramsOfThisProduct) {
  std::filesystem::create_directories(temp_.path() / "folder.exe");
  // The rows fail at successive checks: the file exists, its name ends in .exe, it has version
  // details, the product is Quorvant, and a version is given. The folder named folder.exe gets
  // past the name check and fails for lack of version details. In the last row the product
  // matches, so the empty version alone causes the refusal.
  struct Case {
    std::string path;
    std::string message;
  } cases[] = {
      {(temp_.path() / "missing.exe").string(), "Файл не найден"},
      {put("setup.msi", installer_bytes("Quorvant", "0.7.0", 0)), "Нужен файл установщика .exe (Quorvant-X.Y.Z-Setup.exe)"},
      {put("setup", installer_bytes("Quorvant", "0.7.0", 0)), "Нужен файл установщика .exe (Quorvant-X.Y.Z-Setup.exe)"},
      {(temp_.path() / "folder.exe").string(), "У файла нет сведений о версии — это не установщик Quorvant"},
      {put("plain.exe", "MZ and nothing else of a program"), "У файла нет сведений о версии — это не установщик Quorvant"},
      {put("other.exe", installer_bytes("", "3.0", 0)), "Это не установщик Quorvant (без названия)"},
      {put("other2.exe", installer_bytes("Другой", "3.0", 0)), "Это не установщик Quorvant (Другой)"},
      {put("noversion.exe", installer_bytes("quorvant", "", 0)), "Это не установщик Quorvant (quorvant)"},
  };
  for (const auto& c : cases) EXPECT_EQ(inspect(c.path).error(), c.message) << c.path;

  // The upper-case extension and product name show that both are compared without regard to case.
  std::string good = put("SETUP.EXE", installer_bytes("QUORVANT", "0.7.0", 12345));
  auto info = inspect(good);
  ASSERT_TRUE(info) << info.error();
  // Comparing text also pins the order of the keys. The path is pasted in unescaped, which works
  // as long as it contains no quote or backslash. cmp is 1 because 0.7.0 is newer than the running
  // 0.6.54.
  EXPECT_EQ(core::to_compact(*info), R"({"path":")" + good +
                                         R"(","product":"QUORVANT","version":"0.7.0","current":"0.6.54","cmp":1,"size":12345})");
}

TEST_F(InstallerCopyTest, PrepareCopiesInChunksAndPrepares) {
  // The size is 2621440 bytes, and progress comes after each full MiB and at the end: 1048576,
  // 2097152, then 2621440 for the last half chunk.
  size_t size = 2 * 1048576 + 524288;  // 2.5 MiB
  std::string bytes = installer_bytes("Quorvant", "0.7.0", size);
  ASSERT_EQ(shell::invoke_command("update_prepare", Json{{"path", put("Quorvant setup.exe", bytes)}}), Json(nullptr));
  EXPECT_EQ(events_.until_job_ends(),
            (std::vector<Json>{copy_event(1048576, size), copy_event(2097152, size), copy_event(size, size),
                               Json{{"phase", "ready"}, {"version", "0.7.0"}}}));
  // The copy is named after the version, not after the source file.
  std::string copy = shell::data_file_path("Update") + "/Quorvant-0.7.0-Setup.exe";
  EXPECT_EQ(platform::read_file(copy).value_or(""), bytes);
  ASSERT_TRUE(prepared_installer());
  EXPECT_EQ(prepared_installer()->path, copy);
}

// Source and target are the same path here, so emptying the folder or opening the target for
// writing first would destroy the only copy.
TEST_F(InstallerCopyTest, PrepareOfAFileInTheUpdateFolderKeepsIt) {
  std::string bytes = installer_bytes("Quorvant", "0.7.0", 5000);
  std::string inside = shell::data_file_path("Update") + "/Quorvant-0.7.0-Setup.exe";
  write_text(inside, bytes);
  write_text(shell::data_file_path("Update") + "/stale.part", "old");
  ASSERT_TRUE(shell::invoke_command("update_prepare", Json{{"path", inside}}));
  EXPECT_EQ(events_.until_job_ends().back(), (Json{{"phase", "ready"}, {"version", "0.7.0"}}));
  EXPECT_EQ(platform::read_file(inside).value_or(""), bytes);
  EXPECT_EQ(prepared_installer()->path, inside);
}

TEST_F(InstallerCopyTest, AFileThatChangedAfterTheCheckIsNotPrepared) {
  std::string path = put("setup.exe", installer_bytes("Quorvant", "0.7.0", 5000));
  // The check and the copy are called directly, because through update_prepare the test could not
  // change the file between them. info keeps describing the 5000 bytes seen here.
  auto info = check_installer_file(path);
  ASSERT_TRUE(info);
  write_text(path, installer_bytes("Quorvant", "0.7.0", 6000));  // it grew
  auto copied = copy_installer(*info, [](std::uint64_t, std::uint64_t) {});
  EXPECT_EQ(copied.error(), "Файл скопировался не полностью");
  // The failed copy must not leave a partial file behind.
  EXPECT_TRUE(platform::list_directory(shell::data_file_path("Update"))->empty());

  // With the size as expected, the change gets past the length check and is caught only when the
  // finished copy is checked again.
  write_text(path, installer_bytes("Quorvant", "0.7.1", 5000));  // same size, another version
  EXPECT_EQ(copy_installer(*info, [](std::uint64_t, std::uint64_t) {}).error(), "Копия установщика не прошла проверку");

  std::filesystem::remove(path);
  auto gone = copy_installer(*info, [](std::uint64_t, std::uint64_t) {});
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().starts_with("Не открылся файл: ")) << gone.error();
}

TEST_F(InstallerCopyTest, RestartStartsThePreparedSetupAndExits) {
  std::vector<int> exits;
  // The handler records the exit code in place of ending the test process. It refers to a local
  // vector, so it has to be taken off again before the test returns.
  shell::set_app_exit_handler([&](int code) { exits.push_back(code); });
  EXPECT_EQ(shell::invoke_command("update_restart", Json::object()).error(), "Обновление ещё не подготовлено");

  const std::string bytes = installer_bytes("Quorvant", "0.7.0", 100);
  ASSERT_TRUE(shell::invoke_command("update_prepare", Json{{"path", put("s.exe", bytes)}}));
  ASSERT_EQ(events_.until_job_ends().back()["phase"], "ready");
  std::string installer = prepared_installer()->path;
  EXPECT_TRUE(exits.empty());
  EXPECT_EQ(shell::invoke_command("update_restart", Json::object()), Json(nullptr));
  EXPECT_EQ(exits, std::vector<int>{0});
  // The setup program started from a copy of the prepared file outside the Update folder, with
  // its whole path as one argument and the two switches.
  std::string calls = wait_for_call("Setup.exe");
  std::string started = started_program(calls);
  EXPECT_TRUE(started.ends_with("/Quorvant-0.7.0-Setup.exe")) << started;
  // Being outside the Update folder, the started file is not affected by later changes to the
  // prepared one.
  EXPECT_NE(core::parent_of(started), core::parent_of(installer));
  EXPECT_EQ(core::sha256_hex(platform::read_file(started).value_or("")), core::sha256_hex(bytes));
  std::string line = *core::build_command_line({platform::windows_path_of(started), "/P", "/R"});
  EXPECT_NE(calls.find(core::to_compact(Json(line))), std::string::npos)
      << calls;

  // A missing file has its own message, and the failed restart must not ask for an exit: the count
  // stays at the one from before.
  std::filesystem::remove(installer);
  EXPECT_EQ(shell::invoke_command("update_restart", Json::object()).error(), "Подготовленный установщик пропал — выбери файл заново");
  EXPECT_EQ(exits.size(), 1u);
  shell::set_app_exit_handler(nullptr);
}

TEST_F(InstallerCopyTest, AnInstallerChangedAfterItWasPreparedDoesNotStart) {
  std::vector<int> exits;
  shell::set_app_exit_handler([&](int code) { exits.push_back(code); });
  std::string inside = shell::data_file_path("Update") + "/Quorvant-0.7.0-Setup.exe";
  struct Case {
    const char* what;
    // A function rather than a path, because the file has to be made just before its own round.
    // The first round leaves a 6000-byte file at the very path where the second needs its 5000
    // bytes.
    std::function<std::string()> source;  // the file update_prepare is given
  } cases[] = {
      {"a copy", [&] { return put("s.exe", installer_bytes("Quorvant", "0.7.0", 5000)); }},
      {"a file prepared where it lies", [&] {
         write_text(inside, installer_bytes("Quorvant", "0.7.0", 5000));
         return inside;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(shell::invoke_command("update_prepare", Json{{"path", c.source()}}));
    ASSERT_EQ(events_.until_job_ends().back()["phase"], "ready");
    // Another program of the user swaps in its own installer of the same name, product and version.
    write_text(prepared_installer()->path, installer_bytes("Quorvant", "0.7.0", 6000));
    EXPECT_EQ(shell::invoke_command("update_restart", Json::object()).error(),
              "Подготовленный установщик изменился после проверки — подготовь обновление заново");
  }
  // Both refusals came before the exit request and before any start.
  EXPECT_TRUE(exits.empty());
  EXPECT_EQ(platform::read_call_log().find("Setup.exe"), std::string::npos);
  shell::set_app_exit_handler(nullptr);
}

TEST_F(InstallerCopyTest, TheInstallerThatStartsIsTheOneChecked) {
  std::vector<int> exits;
  shell::set_app_exit_handler([&](int code) { exits.push_back(code); });
  const std::string checked = installer_bytes("Quorvant", "0.7.0", 5000);
  ASSERT_TRUE(shell::invoke_command("update_prepare", Json{{"path", put("s.exe", checked)}}));
  ASSERT_EQ(events_.until_job_ends().back()["phase"], "ready");
  std::string installer = prepared_installer()->path;
  // Another program of the user renames its own installer over the prepared one in the moment
  // after update_restart has hashed it, before the setup program's image is read.
  const std::string planted = installer_bytes("Quorvant", "0.7.0", 6000);
  std::string replacement = put("planted.exe", planted);
  // This only arranges the swap; it happens when the next program starts, which is during
  // update_restart.
  write_text(machine() / "start-races.json", Json::array({{{"replace", installer}, {"with", replacement}}}).dump());

  EXPECT_EQ(shell::invoke_command("update_restart", Json::object()), Json(nullptr));
  EXPECT_EQ(exits, std::vector<int>{0});
  std::string calls = wait_for_call("/P /R");
  // Unless the planted bytes really replaced the prepared file, the hash comparison below would
  // prove nothing.
  ASSERT_TRUE(testing::eventually([&] { return platform::read_file(installer).value_or("") == planted; }))
      << "the race did not take place";
  std::string started = started_program(calls);
  ASSERT_FALSE(started.empty()) << calls;
  EXPECT_EQ(core::sha256_hex(platform::read_file(started).value_or("")), core::sha256_hex(checked)) << started;
  shell::set_app_exit_handler(nullptr);
}

}  // namespace
}  // namespace quorvant::updater
