// --run through the built program: real tweak runs through the Windows stand-in, with their
// options, records, backups and journal lines.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "cli_catalog.h"
#include "core/command_line.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/shared_file.h"
#include "support/eventually.h"
#include "support/lock_holder.h"
#include "platform/winsim/explorer_session.h"
#include "machine/scheduled_tasks.h"
#include "shell/product.h"

namespace quorvant::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const Json TASK_IS_OFF = {{"op", "task"}, {"path", "\\Q\\T"}, {"enabled", false}};
const Json VALUE_IS_ONE = {{"op", "set"}, {"h", "HKCU"}, {"k", "Software\\QuorvantTest"}, {"v", "Flag"},
                           {"t", "dword"}, {"d", 1}};

class RunModeTest : public CliCatalogTest {
 protected:
  void SetUp() override {
    CliCatalogTest::SetUp();
    write_catalog(Json::array({
        tweak("flag", {{"revert", "flag\\revert.bat"}, {"checks", Json::array({VALUE_IS_ONE})}}),
        tweak("opts"),
        tweak("long"),
        tweak("fails"),
        tweak("task", {{"checks", Json::array({TASK_IS_OFF})}}),
        tweak("shell", {{"restartExplorer", true}}),
        tweak("shell-fails", {{"restartExplorer", true}, {"apply", "fails\\apply.bat"}}),
        tweak("ask", {{"applyInteractive", true}, {"revert", "ask\\revert.bat"}}),
        tweak("ask-back", {{"revertInteractive", true}, {"revert", "ask-back\\revert.bat"}}),
    }));
    write_script("flag\\apply.bat",
                 "@echo off\r\n"
                 "echo Включаю флаг\r\n"
                 "reg add \"HKCU\\Software\\QuorvantTest\" /v Flag /t REG_DWORD /d 1 /f >nul\r\n"
                 "echo Готово\r\n");
    write_script("flag\\revert.bat",
                 "@echo off\r\n"
                 "reg add \"HKCU\\Software\\QuorvantTest\" /v Flag /t REG_DWORD /d 0 /f >nul\r\n"
                 "echo Выключено\r\n");
    write_script("opts\\apply.bat", "@echo off\r\necho mode=%OPT_MODE% x=%OPT_X% weird=%OPT___WEIRD%\r\n");
    std::string many = "@echo off\r\n";
    for (int i = 1; i <= 75; ++i) many += "echo line " + std::to_string(i) + "\r\n";
    write_script("long\\apply.bat", many);
    write_script("fails\\apply.bat", "@echo off\r\necho ERROR: не вышло\r\nexit /b 3\r\n");
    write_script("task\\apply.bat", "@echo off\r\nschtasks /Change /TN \"\\Q\\T\" /Disable >nul\r\necho задача выключена\r\n");
    write_script("shell\\apply.bat", "@echo off\r\necho панель задач\r\n");
  }
};

TEST_F(RunModeTest, ApplyAndRevertRunTheScriptsAndRecordThem) {
  json applied = document({"--run", "flag"});
  EXPECT_EQ(applied["id"], "flag");
  EXPECT_EQ(applied["action"], "apply");
  EXPECT_EQ(applied["code"], 0);
  EXPECT_EQ(applied["failed"], 0);
  EXPECT_EQ(applied["status"], "on");
  EXPECT_EQ(applied["lines"], (json{"Включаю флаг", "Готово"}));
  EXPECT_TRUE(applied["seconds"].is_number_float());
  EXPECT_EQ(applied.size(), 8u);

  json reverted = document({"--action", "revert", "--run", "flag"});
  EXPECT_EQ(reverted["action"], "revert");
  EXPECT_EQ(reverted["status"], "off");
  EXPECT_EQ(reverted["lines"].back(), "Выключено");
  // The key existed before the revert, so it was saved first.
  ASSERT_TRUE(reverted["backup"].is_string()) << reverted.dump();
  EXPECT_TRUE(std::filesystem::is_directory(std::string(reverted["backup"])));

  auto entries = journal();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0]["id"], "flag");
  EXPECT_EQ(entries[0]["title"], "Твик flag");
  EXPECT_EQ(entries[0]["action"], "apply");
  EXPECT_EQ(entries[0]["status"], "on");
  EXPECT_EQ(entries[0]["version"], std::string(shell::PRODUCT_VERSION));
  EXPECT_EQ(entries[1]["action"], "revert");
  EXPECT_EQ(entries[1]["status"], "off");
  EXPECT_EQ(entries[1]["backup"], reverted["backup"]);
  EXPECT_EQ(entries[1]["output"], reverted["lines"]);
}

TEST_F(RunModeTest, OptionsReachTheScript) {
  struct Case {
    std::vector<std::string> args;
    std::string line;
  };
  const Case cases[] = {
      {{"--run", "opts"}, "mode= x= weird="},
      {{"--run", "opts", "--opt", "mode=fast", "--opt", "x=1", "--opt", "mode=slow"}, "mode=slow x=1 weird="},
      {{"--opt", "x=a=b", "--run", "opts", "--opt", "novalue"}, "mode= x=ab weird="},
      {{"--run", "opts", "--opt", "--weird=1, 2 & 3"}, "mode= x= weird=1,23"},
  };
  for (const Case& c : cases) {
    json record = document(c.args);
    EXPECT_EQ(record["lines"], json::array({c.line})) << ::testing::PrintToString(c.args);
  }
}

TEST_F(RunModeTest, EveryLineInTheRecordAndSixtyInTheJournal) {
  json record = document({"--run", "long"});
  ASSERT_EQ(record["lines"].size(), 75u);
  EXPECT_EQ(record["lines"][0], "line 1");
  auto entries = journal();
  ASSERT_EQ(entries.size(), 1u);
  ASSERT_EQ(entries[0]["output"].size(), 60u);
  EXPECT_EQ(entries[0]["output"][0], "line 16");
}

TEST_F(RunModeTest, StatusAfterTheRunFromASnapshotOfTheTweaksOwnKinds) {
  winsim::put_scheduled_task({"\\Q\\T", true, {}});
  json record = document({"--run", "task"});
  EXPECT_EQ(record["lines"], json::array({"задача выключена"}));
  EXPECT_EQ(record["status"], "on");
  EXPECT_EQ(journal().at(0)["status"], "on");
  auto queries = tool_calls("powershell.exe");
  ASSERT_EQ(queries.size(), 1u);
  EXPECT_NE(queries[0].find("$k = @('task'); "), std::string::npos) << queries[0];

  // A tweak with registry checks only needs no query.
  EXPECT_EQ(document({"--run", "flag"})["status"], "on");
  EXPECT_EQ(tool_calls("powershell.exe").size(), 1u);
}

TEST_F(RunModeTest, ExplorerRestartsAfterASuccessfulRunOnly) {
  int before = platform::explorer_session().pid;
  json failed = document({"--run", "shell-fails"});
  EXPECT_EQ(failed["code"], 3);
  EXPECT_EQ(platform::explorer_session().pid, before);

  json record = document({"--run", "shell"});
  EXPECT_EQ(record["code"], 0);
  // What the restart says goes to nobody: the record holds the script's own lines.
  EXPECT_EQ(record["lines"], json::array({"панель задач"}));
  platform::ExplorerSession session = platform::explorer_session();
  EXPECT_TRUE(session.running);
  EXPECT_NE(session.pid, before);
}

TEST_F(RunModeTest, AFailedRunIsStillADocument) {
  json record = document({"--run", "fails"});
  EXPECT_EQ(record["code"], 3);
  EXPECT_EQ(record["failed"], 1);
  EXPECT_EQ(record["status"], "unknown");
  EXPECT_EQ(record["backup"], nullptr);
  EXPECT_EQ(journal().size(), 1u);

  // A revert the tweak does not have is the runner's own failure.
  record = document({"--run", "opts", "--action", "revert"});
  EXPECT_EQ(record["code"], -1);
  EXPECT_EQ(record["failed"], 1);
  EXPECT_EQ(record["lines"], json::array({"у этого твика нет файла отката"}));
}

TEST_F(RunModeTest, RefusalsRunNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::string needs_input = "твику нужен ввод данных — без окна он не запускается";
  const Case cases[] = {
      {{"--run"}, "нет твика "},
      {{"--run", "--action", "apply"}, "нет твика "},
      {{"--run", "nothing"}, "нет твика nothing"},
      {{"--run", "Flag"}, "нет твика Flag"},
      {{"--run", "nothing", "--action", "undo"}, "неизвестное действие undo"},
      {{"--run", "ask"}, needs_input},
      {{"--run", "ask-back", "--action", "revert"}, needs_input},
  };
  for (const Case& c : cases)
    EXPECT_EQ(document(c.args, 2), (json{{"error", c.message}})) << ::testing::PrintToString(c.args);
  EXPECT_FALSE(std::filesystem::exists(local_app_data() / "Quorvant" / "journal.jsonl"));

  // Needing input for one action does not stop the other.
  EXPECT_EQ(document({"--run", "ask", "--action", "revert"})["code"], -1);  // its revert script is missing
  EXPECT_EQ(document({"--run", "ask-back"})["code"], -1);
}

// The program run with its data directory full but for a few bytes at the end of the journal's
// last page: the run's line does not fit, is taken back, and its record says so; once there is
// room again, the next run's line stands whole on a line of its own.
TEST_F(RunModeTest, AJournalLineThatDoesNotFitIsTakenBackAndReported) {
  fs::path data = local_app_data() / "Quorvant";
  fs::path out = temp_.path() / "full";
  fs::create_directories(out);
  // An earlier run's line that leaves 40 bytes of its tmpfs page free.
  json earlier = {{"ts", "2026-01-01 10:00:00"}, {"id", "old"}, {"title", "Старый"}, {"action", "apply"}, {"code", 0},
                  {"failed", 0}, {"status", "on"}, {"backup", nullptr}, {"output", json::array({""})}, {"version", "0.6.54"}};
  std::string seed = earlier.dump() + "\n";
  earlier["output"][0] = std::string(4096 - 40 - seed.size(), 'x');
  seed = earlier.dump() + "\n";
  ASSERT_EQ(seed.size(), 4096u - 40);
  write_text(out / "seed.jsonl", seed);
  // In the full data directory: no room for the tweak archive ("portable" is a file), the seed
  // journal, then every other page filled; a run; then room again and a second run.
  const std::string script =
      "D=$1; exe=$2; out=$3; rm -f \"$D/filler\"; : > \"$D/portable\"; cp \"$out/seed.jsonl\" \"$D/journal.jsonl\"; "
      "dd if=/dev/zero of=\"$D/filler\" bs=4096 2>/dev/null; "
      "\"$exe\" --run long --out \"$out/full.json\"; echo $? > \"$out/full.code\"; rm -f \"$D/filler\"; "
      "\"$exe\" --run opts --out \"$out/room.json\"; echo $? > \"$out/room.code\"; cp \"$D/journal.jsonl\" \"$out/journal.jsonl\"";
  auto ran = run_with_data_dir_full({"/bin/sh", "-c", script, "sh", data.string(), exe(), out.string()});
  ASSERT_TRUE(ran) << ran.error();
  if (ran->exit_code == 77) GTEST_SKIP() << "user and mount namespaces are not permitted here";
  ASSERT_EQ(ran->exit_code, 0) << ran->err;

  EXPECT_EQ(read_text(out / "full.code"), "0\n");
  json full = json::parse(read_text(out / "full.json"));
  EXPECT_EQ(full["code"], 0);
  EXPECT_EQ(full["journal"], "Строка журнала не записана: " + platform::system_error_text(ENOSPC)) << full.dump();
  EXPECT_EQ(read_text(out / "room.code"), "0\n");
  json room = json::parse(read_text(out / "room.json"));
  EXPECT_FALSE(room.contains("journal")) << room.dump();

  std::string journal = read_text(out / "journal.jsonl");
  ASSERT_TRUE(journal.starts_with(seed)) << journal;
  std::string added = journal.substr(seed.size());
  ASSERT_TRUE(added.ends_with("\n")) << added;
  EXPECT_EQ(added.find('\n'), added.size() - 1) << added;
  json entry = json::parse(added, nullptr, false);
  ASSERT_TRUE(entry.is_object()) << added;
  EXPECT_EQ(entry["id"], "opts");
}

// A journal that another process replaced by a link to a file of its choosing: the run's line is
// not appended there, and the run's record says that its line was not written.
TEST_F(RunModeTest, AJournalThatIsALinkIsNotWrittenThrough) {
  fs::path data = local_app_data() / "Quorvant";
  fs::path canary = temp_.path() / "outside" / "canary.txt";
  write_text(canary, "canary of 20 bytes.\n");
  fs::create_directories(data);
  fs::create_symlink(canary, data / "journal.jsonl");

  json record = document({"--run", "opts"});
  EXPECT_EQ(record["code"], 0);
  EXPECT_EQ(record["journal"], "Строка журнала не записана: запись через ссылку не выполняется: " +
                                   (data / "journal.jsonl").string()) << record.dump();
  EXPECT_EQ(read_text(canary), "canary of 20 bytes.\n");
  EXPECT_TRUE(fs::is_symlink(data / "journal.jsonl"));
}

// Another copy of the program holds the journal's lock and keeps it: the run waits a bounded time,
// then ends with its record saying that the line was not written because that copy is busy with it.
TEST_F(RunModeTest, AJournalLockThatAnotherCopyKeepsEndsTheWaitWithAMessage) {
  fs::path journal_file = local_app_data() / "Quorvant" / "journal.jsonl";
  fs::create_directories(journal_file.parent_path());
  auto holder = LockHolder::hold(journal_file);
  ASSERT_TRUE(holder) << holder.error();

  fs::path out = temp_.path() / "held.json";
  auto started = platform::spawn(quorvant_command({"--run", "opts", "--out", out.string()}, temp_.path(), exe()));
  ASSERT_TRUE(started) << started.error();
  auto code = started->wait_for(platform::LOCK_WAIT + wait_limit());
  if (!code) started->kill_tree();
  ASSERT_TRUE(code) << "the run was still waiting for the journal's lock";
  EXPECT_EQ(*code, 0);
  json record = json::parse(read_text(out));
  EXPECT_EQ(record["code"], 0);
  EXPECT_EQ(record["journal"], "Строка журнала не записана: " + platform::lock_busy_text(journal_file.string()));
  EXPECT_EQ(read_text(journal_file), "");
}

}  // namespace
}  // namespace quorvant::testing
