/*
 * Checks the restore point commands: creating a point, reading the protection state and the count,
 * switching protection, deleting all points and opening the wizard. The commands start PowerShell,
 * vssadmin.exe and rstrui.exe, which are simulated on a test machine that the tests prepare and
 * inspect. PowerShell answers in text, and judge_restore_point_output and parse_restore_info turn
 * that text into a result or an error; both are also tested alone on plain strings. One test
 * starts this same program again as a child whose machine folder is full.
 */
#include "tweaks/restore_points.h"

#include <cerrno>
#include <chrono>
#include <iostream>
#include <thread>

#include <gtest/gtest.h>

#include "core/command_line.h"
#include "core/json.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/machine.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "machine/restore_points.h"
#include "shell/command.h"
#include "support/eventually.h"
#include "support/test_machine.h"
#include "tweaks_commands.h"

namespace quorvant::tweaks {
namespace {

using quorvant::testing::eventually;

constexpr const char* CREATED = "Точка восстановления создана";
// This text and the next differ only in the number of minutes, which the reply has to take from
// the warning.
constexpr const char* TOO_RECENT_1440 =
    "Новая точка восстановления не создана: последняя точка создана меньше 1440 мин. назад, а Windows создаёт не "
    "больше одной точки за это время";
constexpr const char* TOO_RECENT_90 =
    "Новая точка восстановления не создана: последняя точка создана меньше 90 мин. назад, а Windows создаёт не больше "
    "одной точки за это время";
constexpr const char* ACCESS_DENIED = "ERR: Access is denied. (Exception from HRESULT: 0x80070005 (E_ACCESSDENIED))";

class RestorePointsTest : public testing::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    quorvant::testing::register_tweaks_commands_once();
  }

  static shell::CommandResult invoke(const char* name, const Json& args = Json::object()) {
    return shell::invoke_command(name, args);
  }

  static Json info() { return invoke("restore_info").value(); }

  // The command lines the stand-in tool `tool` was started with, oldest first.
  static std::vector<std::string> calls_of(std::string_view tool) {
    std::vector<std::string> out;
    std::string log = platform::read_call_log();
    // The search is for complete lines, so a last record without its newline is left out and does
    // not reach the JSON parser half written.
    for (size_t start = 0, end; (end = log.find('\n', start)) != std::string::npos; start = end + 1) {
      Json line = Json::parse(log.substr(start, end - start));
      if (line["tool"] == std::string(tool)) out.push_back(line["commandLine"]);
    }
    return out;
  }

  // Sets the least time Windows keeps between two restore points, where 0 lifts the limit. A
  // failed ASSERT leaves only this helper, and the calling test goes on.
  static void set_frequency_minutes(std::uint32_t minutes) {
    auto key = platform::reg_create(platform::RegRoot::local_machine,
                                    "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\SystemRestore");
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->set_value("SystemRestorePointCreationFrequency", platform::reg_dword(minutes)));
  }
};

TEST_F(RestorePointsTest, CreatesAPointAndShowsWhatPowerShellSaidBesides) {
  EXPECT_EQ(invoke("create_restore_point").value(), CREATED);
  auto points = winsim::restore_points();
  ASSERT_EQ(points.size(), 1u);
  EXPECT_EQ(points[0].description, "Кворвант");
  EXPECT_EQ(points[0].type, "MODIFY_SETTINGS");

  // A second point within a day is refused with a warning while the cmdlet succeeds: no point, an error.
  auto again = invoke("create_restore_point");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), TOO_RECENT_1440);
  EXPECT_EQ(winsim::restore_points().size(), 1u);

  // With the limit lifted the same command makes a second point at once, so the refusal above came
  // from the waiting time alone.
  set_frequency_minutes(0);
  EXPECT_EQ(invoke("create_restore_point").value(), CREATED);
  EXPECT_EQ(winsim::restore_points().size(), 2u);
}

TEST_F(RestorePointsTest, CreationFailuresAreTheCmdletsMessage) {
  set_machine_setting("elevated", false);
  EXPECT_EQ(invoke("create_restore_point").error(), ACCESS_DENIED);
  // The rights are given back first, because switching protection off needs them too. Otherwise
  // the next line would fail with access denied.
  set_machine_setting("elevated", true);
  ASSERT_TRUE(invoke("set_system_restore", Json{{"enable", false}}));
  EXPECT_EQ(invoke("create_restore_point").error(),
            "ERR: The service cannot be started, either because it is disabled or because it has no enabled devices "
            "associated with it. (Exception from HRESULT: 0x80070422)");
  EXPECT_TRUE(winsim::restore_points().empty());
}

// The child of the test below, run with its machine root full: prints what the commands answered.
TEST(FullMachineChild, DISABLED_AsksForRestorePoints) {
  // No fixture runs for this plain TEST, so it resolves the paths and registers the commands
  // itself. The DISABLED_ prefix keeps it out of ordinary runs, where the machine folder would not
  // be full.
  shell::resolve_start_up_paths();
  quorvant::testing::register_tweaks_commands_once();
  // The key of the returned object, reply or error, tells the parent process how the command
  // ended.
  auto answer = [](const char* name) {
    auto reply = shell::invoke_command(name, Json::object());
    return reply ? Json{{"reply", *reply}} : Json{{"error", reply.error()}};
  };
  // Calls in a braced list run from left to right. Each restore_info answer therefore shows the
  // state left by the command just before it.
  Json result = {{"create", answer("create_restore_point")}, {"afterCreate", answer("restore_info")},
                 {"delete", answer("delete_restore_points")}, {"afterDelete", answer("restore_info")}};
  // The marker lets the parent find this line among the test framework's own output. dump()
  // without an indent puts the whole object on one line.
  std::cout << "RESULT " << result.dump() << std::endl;
}

TEST_F(RestorePointsTest, AFullMachineCreatesAndDeletesNothingAndSaysSo) {
  // Without the waiting time, the point added next cannot be the reason why creation fails; only
  // the full disk can.
  set_frequency_minutes(0);
  ASSERT_TRUE(winsim::add_restore_point("before", "MODIFY_SETTINGS"));
  auto self = platform::current_exe_path();
  ASSERT_TRUE(self);
  // FULL_FOLDER gets the machine folder first and then the command to run, which is this program
  // limited to the child test. The flag for disabled tests is needed because the filter alone does
  // not start them.
  auto line = core::build_command_line({FULL_FOLDER, machine().string(), *self, "--gtest_also_run_disabled_tests",
                                        "--gtest_filter=FullMachineChild.DISABLED_AsksForRestorePoints"});
  ASSERT_TRUE(line);
  auto done = platform::run_captured({FULL_FOLDER, *line, {}});
  ASSERT_TRUE(done) << done.error();
  // Exit code 77 means that the full folder could not be set up here, so the test is skipped
  // rather than failed.
  if (done->exit_code == 77) GTEST_SKIP() << "user and mount namespaces are not permitted here";
  ASSERT_EQ(done->exit_code, 0) << done->out << done->err;
  size_t at = done->out.find("RESULT ");
  ASSERT_NE(at, std::string::npos) << done->out;
  // The 7 is the length of "RESULT " with its space. If the marker is at 10 and the newline at 50,
  // the JSON starts at 17 and is 33 characters long.
  Json result = Json::parse(done->out.substr(at + 7, done->out.find('\n', at) - at - 7));
  SCOPED_TRACE(result.dump());
  // ENOSPC is the system error for a full disk. Its text must reach the user both ways: after
  // "ERR: " when creating, and somewhere within the tool's output when deleting.
  const std::string full = platform::system_error_text(ENOSPC);
  ASSERT_TRUE(result["create"].contains("error"));
  EXPECT_EQ(result["create"]["error"], "ERR: " + full);
  ASSERT_TRUE(result["delete"].contains("error"));
  EXPECT_NE(result["delete"]["error"].get<std::string>().find(full), std::string::npos);
  // The count stays at the one point added above, so the failed creation added nothing and the
  // failed deletion removed nothing.
  for (const char* info : {"afterCreate", "afterDelete"})
    EXPECT_EQ(result[info]["reply"], (Json{{"enabled", true}, {"count", 1}})) << info;
}

// Success needs a line that is exactly "ok". What is left of the output and then the error stream
// becomes the reply, joined by a space: "note", "ok" and "and more" give "note and more". If
// nothing is left, the standard text is used. Without the marker the output is the error, or the
// error stream if the output is empty. A warning about a too recent point overrules the marker,
// and its number of minutes goes into the message.
TEST(JudgeRestorePointOutput, DecidesByTheOkMarker) {
  struct Case {
    const char* out;
    const char* err;
    bool ok;
    // Holds the reply when ok is true and the error text when it is false.
    const char* reply;
  } cases[] = {
      {"ok", "", true, CREATED},
      {"WARNING: too soon\r\nok", "", true, "WARNING: too soon"},
      {"ok", "some error output", true, "some error output"},
      {"note\nok", "and more", true, "note and more"},
      {"", "powershell broke", false, "powershell broke"},
      {"", "", false, ""},
      {"x", "", false, "x"},
      {"ERR: Access is denied.", "ignored", false, "ERR: Access is denied."},
      // The marker is a line of its own: a message that ends in "ok" is no success.
      {"ERR: Cannot find the notebook", "", false, "ERR: Cannot find the notebook"},
      // Windows made no point because the last one is too recent: whatever stream and language.
      {"WARNING: A new system restore point cannot be created because one has already been created within the past "
       "1440 minutes.\r\nok",
       "", false, TOO_RECENT_1440},
      {"ok",
       "WARNING: A new system restore point cannot be created because one has already been created within the past "
       "1440 minutes.",
       false, TOO_RECENT_1440},
      {"ПРЕДУПРЕЖДЕНИЕ: Невозможно создать новую точку восстановления системы, так как она уже была создана за "
       "последние 90 минут.\nok",
       "", false, TOO_RECENT_90},
  };
  for (const Case& c : cases) {
    auto verdict = judge_restore_point_output(c.out, c.err);
    // This has to be an ASSERT. The next line reads the value or the error depending on c.ok, and
    // reading the one that the result does not hold is undefined behaviour.
    ASSERT_EQ(verdict.has_value(), c.ok) << c.out;
    EXPECT_EQ(c.ok ? *verdict : verdict.error(), c.reply) << c.out;
  }
}

TEST_F(RestorePointsTest, InfoReadsProtectionAndCountsPoints) {
  EXPECT_EQ(core::to_compact(info()), R"({"enabled":true,"count":0})");
  winsim::add_restore_point("a", "MODIFY_SETTINGS");
  winsim::add_restore_point("b", "APPLICATION_INSTALL");
  // Points of different types are counted alike.
  EXPECT_EQ(info(), (Json{{"enabled", true}, {"count", 2}}));

  // Without administrator rights the points cannot be listed; the protection value can still be read.
  set_machine_setting("elevated", false);
  EXPECT_EQ(info(), (Json{{"enabled", true}, {"count", 0}}));
  set_machine_setting("elevated", true);

  // With the key unreadable, protection is reported as off and not as an error. The count does not
  // depend on that key and is still 2.
  ASSERT_TRUE(platform::reg_set_deny_read(platform::RegRoot::local_machine,
                                          "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\SPP\\Clients", true));
  EXPECT_EQ(info(), (Json{{"enabled", false}, {"count", 2}}));
}

// The last line is read as two parts around a bar, with blanks trimmed. Only 1 means enabled, so
// "2|5" is off. The count must fit 32 bits without a sign: 4294967295 is the largest accepted, and
// one more gives 0, as any unreadable count does.
TEST(ParseRestoreInfo, LastLineCountsAndBadCountsAreZero) {
  struct Case {
    const char* output;
    bool enabled;
    std::uint32_t count;
  } cases[] = {
      {"1|3", true, 3},
      {"WARNING: noise\r\n0|2", false, 2},
      {" 1 | 7 ", true, 7},
      {"1|+7", true, 7},
      {"1|abc", true, 0},
      {"1|-1", true, 0},
      {"1|4294967295", true, 4294967295u},
      {"1|4294967296", true, 0},
      {"1|", true, 0},
      {"2|5", false, 5},
      {"1|2|3", true, 0},
  };
  for (const Case& c : cases) {
    auto info = parse_restore_info(c.output);
    ASSERT_TRUE(info) << c.output;
    EXPECT_EQ(info->enabled, c.enabled) << c.output;
    EXPECT_EQ(info->count, c.count) << c.output;
  }
  // Here the last line has no bar, which is an error and not a count of 0. A trailing newline also
  // leaves an empty last line, so the output has to arrive without one.
  for (const char* unreadable : {"", "no bar here", "1|3\r\nthen something else", "1|3\n"})
    EXPECT_EQ(parse_restore_info(unreadable).error(), "не удалось узнать состояние защиты системы") << unreadable;
}

TEST_F(RestorePointsTest, SwitchesProtectionOfTheSystemDrive) {
  // These commands have nothing to return, so success is a null reply.
  EXPECT_EQ(invoke("set_system_restore", Json{{"enable", false}}).value(), nullptr);
  EXPECT_EQ(info()["enabled"], false);
  auto key = platform::reg_open(platform::RegRoot::local_machine,
                                "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\SPP\\Clients");
  ASSERT_TRUE(key);
  // Switching off removes the value from the key; it is not set to something else.
  EXPECT_EQ(key->value("{09F7EDC5-294E-4180-AF6A-FB0E6A0E9513}").error(), platform::RegError::not_found);
  // Already off: the cmdlet succeeds all the same.
  EXPECT_EQ(invoke("set_system_restore", Json{{"enable", false}}).value(), nullptr);

  EXPECT_EQ(invoke("set_system_restore", Json{{"enable", true}}).value(), nullptr);
  EXPECT_EQ(info()["enabled"], true);
  // Creating a point works again, which shows that protection is really back on and not just
  // reported so.
  EXPECT_EQ(invoke("create_restore_point").value(), CREATED);

  set_machine_setting("elevated", false);
  EXPECT_EQ(invoke("set_system_restore", Json{{"enable", false}}).error(), ACCESS_DENIED);
  // The script prints "ok" or "ERR: " with the message, which is how success is told from failure.
  // The drive argument ends in a backslash right before a quote, so on the command line that
  // backslash is doubled and the quote escaped; otherwise the quoting would break there.
  EXPECT_EQ(calls_of("powershell.exe").back(),
            "powershell.exe -NoProfile -ExecutionPolicy Bypass -Command \"[Console]::OutputEncoding=[Text.Encoding]::UTF8; "
            "$ErrorActionPreference='SilentlyContinue'; try { Disable-ComputerRestore -Drive \\\"$env:SystemDrive\\\\\\\" "
            "-ErrorAction Stop; 'ok' } catch { 'ERR: ' + $_.Exception.Message }\"");
  // The refused attempt has changed nothing.
  EXPECT_EQ(info()["enabled"], true);
}

TEST_F(RestorePointsTest, DeletesEveryPointAndHavingNoneIsNoError) {
  winsim::add_restore_point("a", "MODIFY_SETTINGS");
  winsim::add_restore_point("b", "MODIFY_SETTINGS");
  EXPECT_EQ(invoke("delete_restore_points").value(), nullptr);
  EXPECT_TRUE(winsim::restore_points().empty());
  EXPECT_EQ(calls_of("vssadmin.exe").back(), "vssadmin.exe delete shadows /for=C: /all /quiet");

  // vssadmin then fails with "No items found", in English or, on a Russian system, in code page 866.
  EXPECT_EQ(invoke("delete_restore_points").value(), nullptr);
  set_machine_setting("consoleLanguage", "ru");
  EXPECT_EQ(invoke("delete_restore_points").value(), nullptr);
  // vssadmin was started all three times, so the commands do not look for points beforehand. Its
  // failure for lack of points is what gets accepted.
  EXPECT_EQ(calls_of("vssadmin.exe").size(), 3u);
}

TEST_F(RestorePointsTest, DeleteFailureIsVssadminsDecodedOutput) {
  // With a point present, the failure below can only come from the missing rights and not from
  // having nothing to delete.
  winsim::add_restore_point("a", "MODIFY_SETTINGS");
  set_machine_setting("elevated", false);
  auto english = invoke("delete_restore_points");
  ASSERT_FALSE(english);
  EXPECT_TRUE(english.error().starts_with("vssadmin 1.1 - Volume Shadow Copy Service administrative command-line tool"));
  EXPECT_TRUE(english.error().ends_with("window that has elevated administrator privileges.")) << english.error();

  set_machine_setting("consoleLanguage", "ru");
  auto russian = invoke("delete_restore_points");
  ASSERT_FALSE(russian);
  // Finding the Russian sentence as UTF-8 proves that the tool's code page 866 output was decoded
  // on the error path too.
  EXPECT_NE(russian.error().find("Ошибка: недостаточно прав для выполнения этой команды."), std::string::npos)
      << russian.error();
  EXPECT_EQ(winsim::restore_points().size(), 1u);
}

TEST_F(RestorePointsTest, DeleteNamesTheSystemDriveOrC) {
  {
    // There are no points in this test, which is no error. What counts is the drive in the /for
    // argument.
    testing::ScopedEnv drive("SystemDrive", "D:");
    EXPECT_EQ(invoke("delete_restore_points").value(), nullptr);
    EXPECT_EQ(calls_of("vssadmin.exe").back(), "vssadmin.exe delete shadows /for=D: /all /quiet");
    // The byte 0xFF cannot occur in UTF-8, so the variable is unusable and the drive falls back to
    // C:. Both settings end with this block, the inner one first, which restores the variable in
    // the right order.
    testing::ScopedEnv invalid("SystemDrive", "\xFF:");
    EXPECT_EQ(invoke("delete_restore_points").value(), nullptr);
    EXPECT_EQ(calls_of("vssadmin.exe").back(), "vssadmin.exe delete shadows /for=C: /all /quiet");
  }
  // A null value removes the variable for the rest of the test, the other way to arrive at the
  // fallback.
  testing::ScopedEnv unset("SystemDrive", nullptr);
  set_machine_setting("environment", Json::object());  // no default either
  EXPECT_EQ(invoke("delete_restore_points").value(), nullptr);
  EXPECT_EQ(calls_of("vssadmin.exe").back(), "vssadmin.exe delete shadows /for=C: /all /quiet");
}

TEST_F(RestorePointsTest, OpensTheWizardWithoutWaiting) {
  EXPECT_EQ(invoke("open_system_restore").value(), nullptr);
  // The command returns without waiting, so the start may reach the log a little later. The test
  // polls for it instead of looking once.
  EXPECT_TRUE(eventually([&] { return !calls_of("rstrui.exe").empty(); }, "the wizard's start"));
  EXPECT_EQ(calls_of("rstrui.exe"), std::vector<std::string>{"rstrui.exe"});
}

TEST_F(RestorePointsTest, EveryCommandRepliesTheStartFailure) {
  // The simulated tools are started through the program this variable names. Pointing it at a
  // missing file makes the start itself fail, before any tool could print a message.
  testing::ScopedEnv missing("QUORVANT_WINSIM", (temp_.path() / "no-such-tool").c_str());
  for (const char* name : {"create_restore_point", "restore_info", "delete_restore_points", "open_system_restore"}) {
    auto reply = invoke(name);
    ASSERT_FALSE(reply) << name;
    EXPECT_FALSE(reply.error().empty()) << name;
  }
  // Checked apart from the loop because this command needs its enable argument; with an empty
  // object it could be refused for that reason instead.
  EXPECT_FALSE(invoke("set_system_restore", Json{{"enable", true}}));
}

}  // namespace
}  // namespace quorvant::tweaks
