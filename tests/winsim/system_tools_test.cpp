// The stand-ins for Windows' service, task, process, restore and firewall tools, run as children.
#include <gtest/gtest.h>

#include "core/command_line.h"
#include "core/text.h"
#include "platform/machine.h"
#include "platform/process.h"
#include "platform/window.h"
#include "platform/winsim/explorer_session.h"
#include "machine/firewall_rules.h"
#include "platform/winsim/machine_document.h"
#include "machine/restore_points.h"
#include "machine/scheduled_tasks.h"
#include "machine/services.h"
#include "support/test_machine.h"

namespace winsim {
namespace {

using namespace quorvant::platform;

// Each run() starts the tool as a child, so a test judges it by exit code and output and then
// looks up the machine state again to see what changed. Settings made with set_machine_setting
// apply to the tools started after them.
class SystemToolsTest : public quorvant::testing::MachineTest {
 protected:
  // Runs `argv` (program first) with ordinary quoting.
  static CapturedOutput run(const std::vector<std::string>& argv) {
    // argv must hold at least the program name, which serves both as the program to start and as
    // the first word of the command line, and build_command_line must accept it, since its result
    // is dereferenced at once.
    auto out = run_captured({argv[0], *quorvant::core::build_command_line(argv), {}});
    EXPECT_TRUE(out);
    // After a failed launch the test goes on with exit code -1 and empty output, so the
    // comparisons that follow fail as plain mismatches.
    return out.value_or(CapturedOutput{-1, "", ""});
  }
};

TEST_F(SystemToolsTest, ScChangesStartTypesAndStates) {
  // The option name keeps its equals sign and the value is an argument of its own, which is the
  // form sc.exe expects.
  auto config = run({"sc.exe", "config", "SysMain", "start=", "disabled"});
  EXPECT_EQ(config.exit_code, 0);
  EXPECT_EQ(config.out, "[SC] ChangeServiceConfig SUCCESS\r\n");
  // Found in lower case although it was configured as SysMain: service names match without regard
  // to case. The numbers are Windows' start types, here 4 for disabled and below 3 for demand.
  EXPECT_EQ(find_service("sysmain")->start, 4u);
  EXPECT_EQ(run({"sc.exe", "config", "SysMain", "start=", "delayed-auto"}).exit_code, 0);
  // Delayed start is no start type of its own: the type is 2, automatic, and the separate flag
  // carries the delay.
  EXPECT_EQ(find_service("SysMain")->start, 2u);
  EXPECT_TRUE(find_service("SysMain")->delayed);
  EXPECT_EQ(run({"sc.exe", "config", "SysMain", "start=", "demand"}).exit_code, 0);
  EXPECT_EQ(find_service("SysMain")->start, 3u);
  EXPECT_EQ(run({"sc.exe", "config", "SysMain", "start=", "sometimes"}).exit_code, 87);

  EXPECT_TRUE(find_service("SysMain")->running);
  EXPECT_EQ(run({"sc.exe", "stop", "SysMain"}).exit_code, 0);
  EXPECT_FALSE(find_service("SysMain")->running);
  // Stopping a stopped service is an error, Windows' 1062 (not active). Starting a running one
  // gives 1056 below, and starting a disabled one 1058.
  EXPECT_EQ(run({"sc.exe", "stop", "SysMain"}).exit_code, 1062);
  EXPECT_NE(run({"sc.exe", "query", "SysMain"}).out.find("STATE              : 1  STOPPED"), std::string::npos);
  EXPECT_EQ(run({"sc.exe", "start", "SysMain"}).exit_code, 0);
  EXPECT_EQ(run({"sc.exe", "start", "SysMain"}).exit_code, 1056);
  EXPECT_EQ(run({"sc.exe", "config", "RemoteRegistry", "start=", "disabled"}).exit_code, 0);
  EXPECT_EQ(run({"sc.exe", "start", "RemoteRegistry"}).exit_code, 1058);

  auto missing = run({"sc.exe", "config", "NoSuchService", "start=", "auto"});
  EXPECT_EQ(missing.exit_code, 1060);
  EXPECT_EQ(missing.out, "[SC] OpenService FAILED 1060:\r\n\r\nThe specified service does not exist as an installed service.\r\n\r\n");
  // Rights are dropped last, since the steps above need them to change services. From here a
  // change ends with 5, access denied.
  set_machine_setting("elevated", false);
  EXPECT_EQ(run({"sc.exe", "config", "SysMain", "start=", "auto"}).exit_code, 5);
  EXPECT_EQ(run({"sc.exe", "qc", "SysMain"}).exit_code, 0);  // reading needs no rights
}

TEST_F(SystemToolsTest, NetStartsAndStopsByEitherName) {
  // net.exe takes the display name here and the short service name further down; its messages use
  // the display name.
  auto stop = run({"net.exe", "stop", "Print Spooler"});
  EXPECT_EQ(stop.exit_code, 0);
  EXPECT_EQ(stop.out, "The Print Spooler service is stopping.\r\nThe Print Spooler service was stopped successfully.\r\n\r\n");
  EXPECT_FALSE(find_service("Spooler")->running);
  // Already stopped gives 2, the same code as the unknown service below, so net's exit code does
  // not tell the two apart as sc's does.
  EXPECT_EQ(run({"net.exe", "stop", "spooler"}).exit_code, 2);
  EXPECT_EQ(run({"net.exe", "start", "Spooler"}).exit_code, 0);
  EXPECT_EQ(run({"net.exe", "start", "NoSuch"}).exit_code, 2);
}

TEST_F(SystemToolsTest, SchtasksChangesAndReportsTasks) {
  const std::string task = "\\Microsoft\\Windows\\Customer Experience Improvement Program\\Consolidator";
  auto change = run({"schtasks.exe", "/Change", "/TN", task, "/Disable"});
  EXPECT_EQ(change.exit_code, 0);
  EXPECT_EQ(change.out, "SUCCESS: The parameters of scheduled task \"" + task + "\" have been changed.\r\n");
  EXPECT_FALSE(find_scheduled_task(task)->enabled);
  // The padding between the columns is part of the searched text, so a changed column width fails
  // here.
  EXPECT_NE(run({"schtasks.exe", "/Query", "/TN", task}).out.find("Consolidator                             N/A                    Disabled"),
            std::string::npos);
  // With /NH there is no header row, so the whole output can be compared with a single CSV row.
  EXPECT_EQ(run({"schtasks.exe", "/Query", "/TN", task, "/FO", "CSV", "/NH"}).out, "\"" + task + "\",\"N/A\",\"Disabled\"\r\n");
  // A path without its leading backslash and in other letters names the same task.
  EXPECT_EQ(run({"schtasks.exe", "/change", "/tn", "microsoft\\windows\\customer experience improvement program\\consolidator", "/enable"}).exit_code, 0);
  EXPECT_TRUE(find_scheduled_task(task)->enabled);

  auto missing = run({"schtasks.exe", "/Change", "/TN", "\\No\\Such", "/Disable"});
  EXPECT_EQ(missing.exit_code, 1);
  // The error is looked for in err, while the success message above came through out.
  EXPECT_EQ(missing.err, "ERROR: The system cannot find the file specified.\r\n");
  // /F deletes without the confirmation question, so the run needs no input.
  EXPECT_EQ(run({"schtasks.exe", "/Delete", "/TN", task, "/F"}).exit_code, 0);
  EXPECT_FALSE(find_scheduled_task(task));
  set_machine_setting("elevated", false);
  // The Consolidator task was deleted above, so another one is used; the refusal must come from
  // the missing rights and not from a missing task.
  EXPECT_EQ(run({"schtasks.exe", "/Change", "/TN", "\\Microsoft\\XblGameSave\\XblGameSaveTask", "/Disable"}).err,
            "ERROR: Access is denied.\r\n");
}

TEST_F(SystemToolsTest, ExplorerSessionThroughTasklistTaskkillRunasAndExplorer) {
  const std::vector<std::string> list = {"tasklist.exe", "/fi", "imagename eq explorer.exe", "/nh"};
  // The whole line is compared, process id included; 4312 is the session every later id is set
  // against.
  EXPECT_EQ(run(list).out, "\r\nexplorer.exe                  4312 Console                    1    148,220 K\r\n");
  auto killed = run({"taskkill.exe", "/f", "/im", "explorer.exe"});
  EXPECT_EQ(killed.exit_code, 0);
  EXPECT_EQ(run(list).out, "INFO: No tasks are running which match the specified criteria.\r\n");
  // Nothing is left to kill by now, and taskkill reports that as 128.
  EXPECT_EQ(run({"taskkill.exe", "/f", "/im", "explorer.exe"}).exit_code, 128);
  // The taskbar window belongs to Explorer and must vanish with it.
  EXPECT_FALSE(find_window("Shell_TrayWnd"));

  EXPECT_EQ(run({"runas.exe", "/trustlevel:0x20000", "explorer.exe"}).exit_code, 0);
  EXPECT_TRUE(explorer_session().running);
  // The new Explorer has id 4316 instead of 4312, so a restart can be told from a session that
  // never ended.
  EXPECT_NE(run(list).out.find("explorer.exe                  4316 Console"), std::string::npos);

  run({"taskkill.exe", "/f", "/im", "explorer.exe"});
  // With direct_starts off, explorer.exe still exits with 0 but no session comes up, so a caller
  // has to look at the session and not at the exit code.
  update_explorer_session([](ExplorerSession& s) { s.direct_starts = false; });
  EXPECT_EQ(run({"explorer.exe"}).exit_code, 0);
  EXPECT_FALSE(explorer_session().running);
  update_explorer_session([](ExplorerSession& s) { s.direct_starts = true; });
  run({"explorer.exe"});
  EXPECT_TRUE(explorer_session().running);
  EXPECT_EQ(run({"explorer.exe", "/select,C:\\Users"}).exit_code, 0);  // opens a window, changes nothing
}

TEST_F(SystemToolsTest, TaskbarWindowTakesTheRestartRequest) {
  // The handle is taken once and used for all three posts, so the last post tries a handle whose
  // window is gone.
  auto taskbar = find_window("Shell_TrayWnd");
  ASSERT_TRUE(taskbar);
  EXPECT_FALSE(find_window("Progman"));
  update_explorer_session([](ExplorerSession& s) { s.exits_on_taskbar_message = false; });
  // A successful post says only that the window took the message. Whether Explorer obeyed shows in
  // the session state, which differs between this post and the next.
  EXPECT_TRUE(post_message(*taskbar, 0x5B4, 0, 0));
  EXPECT_TRUE(explorer_session().running);
  update_explorer_session([](ExplorerSession& s) { s.exits_on_taskbar_message = true; });
  EXPECT_TRUE(post_message(*taskbar, 0x5B4, 0, 0));
  EXPECT_FALSE(explorer_session().running);
  EXPECT_FALSE(post_message(*taskbar, 0x5B4, 0, 0));  // the window went with its Explorer
}

TEST_F(SystemToolsTest, VssadminDeletesRestorePoints) {
  const std::vector<std::string> remove = {"vssadmin.exe", "delete", "shadows", "/for=C:", "/all", "/quiet"};
  // No restore point has been added yet, and deleting nothing counts as a failure with code 1, its
  // message printed in spite of /quiet.
  auto none = run(remove);
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_NE(none.out.find("No items found that satisfy the query."), std::string::npos);
  add_restore_point("Кворвант", "MODIFY_SETTINGS");
  add_restore_point("Другая", "APPLICATION_INSTALL");
  // Sequence numbers count from 1, so the second point added has 2.
  EXPECT_EQ(restore_points().back().sequence, 2u);
  EXPECT_EQ(run(remove).exit_code, 0);
  EXPECT_TRUE(restore_points().empty());
  set_machine_setting("elevated", false);
  // The points are already gone, so an elevated run would end with 1 here; 2 shows that the
  // missing rights are reported ahead of the empty result.
  EXPECT_EQ(run(remove).exit_code, 2);
}

TEST_F(SystemToolsTest, VssadminKeepsOtherDrivesAndSpeaksRussianInCodePage866) {
  add_restore_point("Кворвант", "MODIFY_SETTINGS");
  // Restore points count as belonging to C:, so a request for D: finds none and must leave the one
  // point in place.
  auto other = run({"vssadmin.exe", "delete", "shadows", "/for=D:", "/all", "/quiet"});
  EXPECT_EQ(other.exit_code, 1);
  EXPECT_NE(other.out.find("No items found that satisfy the query."), std::string::npos);
  EXPECT_EQ(restore_points().size(), 1u);

  set_machine_setting("consoleLanguage", "ru");
  // A lower-case letter with a trailing backslash still names drive C:. Without /quiet the report
  // is printed, and the expected text is converted first because the tool writes code page 866
  // bytes, not UTF-8.
  EXPECT_EQ(run({"vssadmin.exe", "delete", "shadows", "/for=c:\\", "/all"}).out,
            quorvant::core::encode_cp866("vssadmin 1.1 - Программа командной строки для управления службой теневого "
                                         "копирования тома\r\n(C) Корпорация Майкрософт (Microsoft Corp.), "
                                         "2001-2013.\r\n\r\nУдалено теневых копий: 1.\r\n"));
  auto none = run({"vssadmin.exe", "delete", "shadows", "/for=C:", "/all", "/quiet"});
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_NE(none.out.find(quorvant::core::encode_cp866("Элементы, удовлетворяющие запросу, не найдены.\r\n")),
            std::string::npos);
}

TEST_F(SystemToolsTest, ShutdownRecordsAndNeverEnds) {
  EXPECT_EQ(run({"shutdown.exe", "/r", "/t", "5"}).exit_code, 0);
  // The request is only written to a document: /r becomes restart true and /t 5 the number 5. The
  // function passed in supplies an empty object as the default.
  auto pending = read_machine_document("shutdown.json", [] { return quorvant::Json::object(); });
  EXPECT_EQ(pending["pending"], (quorvant::Json{{"restart", true}, {"seconds", 5}}));
  EXPECT_EQ(run({"shutdown.exe", "/a"}).exit_code, 0);
  // The first /a removed the pending request, so the second has nothing to cancel and gets
  // Windows' 1116.
  EXPECT_EQ(run({"shutdown.exe", "/a"}).exit_code, 1116);
  EXPECT_EQ(run({"rstrui.exe"}).exit_code, 0);
  EXPECT_NE(read_call_log().find("\"tool\":\"rstrui.exe\""), std::string::npos);
}

TEST_F(SystemToolsTest, NetshManagesFirewallRules) {
  const std::vector<std::string> add = {"netsh.exe", "advfirewall", "firewall", "add", "rule", "name=Quorvant maintenance",
                                        "dir=in", "action=allow", "protocol=TCP", "localport=47100",
                                        "remoteip=localsubnet", "profile=private,domain", "program=C:\\Q\\q.exe"};
  EXPECT_EQ(run(add).out, "Ok.\r\n\r\n");
  // An ASSERT, because the next lines index the first rule and must not run on an empty list.
  ASSERT_EQ(firewall_rules().size(), 1u);
  EXPECT_EQ(firewall_rules()[0].local_port, "47100");
  EXPECT_EQ(firewall_rules()[0].program, "C:\\Q\\q.exe");
  // The name matches without regard to case, so the capital Q given when adding makes no
  // difference. The second delete then finds nothing and fails.
  EXPECT_EQ(run({"netsh.exe", "advfirewall", "firewall", "delete", "rule", "name=quorvant maintenance"}).out,
            "\r\nDeleted 1 rule(s).\r\nOk.\r\n\r\n");
  EXPECT_EQ(run({"netsh.exe", "advfirewall", "firewall", "delete", "rule", "name=Quorvant maintenance"}).exit_code, 1);
  set_machine_setting("elevated", false);
  EXPECT_EQ(run(add).exit_code, 1);
  // The earlier rule was deleted above, so an empty list proves that the refused add left nothing
  // behind.
  EXPECT_TRUE(firewall_rules().empty());
}

TEST_F(SystemToolsTest, TimeoutNeedsAConsole) {
  // A captured child has no console to read keys from, so timeout.exe gives up at once instead of
  // waiting the 5 seconds.
  auto hidden = run({"timeout.exe", "/t", "5"});
  EXPECT_EQ(hidden.exit_code, 1);
  EXPECT_EQ(hidden.err, "ERROR: Input redirection is not supported, exiting the process immediately.\r\n");
}

}  // namespace
}  // namespace winsim
