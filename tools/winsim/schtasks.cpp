// schtasks.exe: /Change /Enable|/Disable, /Query (table, list, CSV or XML), /Run, /End and
// /Delete against the stand-in's Task Scheduler (machine/scheduled_tasks.h).
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/path_text.h"
#include "core/text.h"
#include "platform/machine.h"
#include "machine/scheduled_tasks.h"
#include "tool.h"

namespace winsim {
namespace {

namespace core = quorvant::core;
using winsim::ScheduledTask;

int error(const std::string& text) {
  err("ERROR: " + text + "\r\n");
  return 1;
}

int syntax(const std::string& op) { return error("Invalid syntax.\r\nType \"SCHTASKS /" + op + " /?\" for usage."); }

// Pads but never cuts: a task name longer than its 40 columns stays whole and pushes the rest of
// its row to the right.
std::string pad(std::string s, size_t width) { return s.size() >= width ? s : s + std::string(width - s.size(), ' '); }

// An empty parent stands for the root folder and is shown as a backslash, so the result is never
// empty; query relies on that.
std::string folder_of(const std::string& path) {
  std::string folder(core::parent_of(path));
  return folder.empty() ? "\\" : folder;
}

const char* status(const ScheduledTask& t) { return t.enabled ? "Ready" : "Disabled"; }

// Works one character at a time, so the ampersands it adds are not escaped again: a<b&c becomes
// a&lt;b&amp;c.
std::string xml_text(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// Writes one complete document for each task, with an Exec block per action; the Arguments element
// is left out when there are none.
std::string xml_of(const ScheduledTask& t) {
  std::string actions;
  for (const auto& a : t.actions) {
    actions += "    <Exec>\r\n      <Command>" + xml_text(a.execute) + "</Command>\r\n";
    if (!a.arguments.empty()) actions += "      <Arguments>" + xml_text(a.arguments) + "</Arguments>\r\n";
    actions += "    </Exec>\r\n";
  }
  return "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n"
         "<Task version=\"1.2\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\r\n"
         "  <RegistrationInfo>\r\n    <URI>" + xml_text(t.path) + "</URI>\r\n  </RegistrationInfo>\r\n"
         "  <Settings>\r\n    <Enabled>" + (t.enabled ? "true" : "false") + "</Enabled>\r\n  </Settings>\r\n"
         "  <Actions Context=\"Author\">\r\n" + actions + "  </Actions>\r\n</Task>\r\n";
}

// The xml flag wins over the format, and a format other than csv or list falls through to the
// table. The text is collected first and printed in one call.
int query(const std::vector<ScheduledTask>& tasks, std::string format, bool header, bool xml) {
  format = core::ascii_lower(format);
  std::string text;
  if (xml) {
    for (const auto& t : tasks) text += xml_of(t);
    out(text);
    return 0;
  }
  if (format == "csv") {
    if (header) text += "\"TaskName\",\"Next Run Time\",\"Status\"\r\n";
    for (const auto& t : tasks) text += "\"" + t.path + "\",\"N/A\",\"" + status(t) + "\"\r\n";
    out(text);
    return 0;
  }
  // Starts empty, which folder_of never returns, so the first table row always gets a folder
  // heading. Later headings appear when the folder changes between neighbours; tasks of one folder
  // that are not adjacent would repeat it.
  std::string folder;
  for (const auto& t : tasks) {
    if (format == "list") {
      text += "\r\nFolder: " + folder_of(t.path) + "\r\nHostName:                             DESKTOP-QV01\r\n"
              "TaskName:                             " + t.path + "\r\nNext Run Time:                        N/A\r\n"
              "Status:                               " + status(t) + "\r\n";
      continue;
    }
    if (folder_of(t.path) != folder) {
      folder = folder_of(t.path);
      text += "\r\nFolder: " + folder + "\r\n";
      if (header)
        text += "TaskName                                 Next Run Time          Status         \r\n"
                "======================================== ====================== ===============\r\n";
    }
    text += pad(std::string(core::file_name_of(t.path)), 40) + " " + pad("N/A", 22) + " " + pad(status(t), 15) + "\r\n";
  }
  out(text);
  return 0;
}

}  // namespace

// Reads all switches first, in any order, then looks up the task and runs the one operation.
// Without arguments it prints the table of all tasks.
int run_schtasks(const Invocation& call) {
  const auto& args = call.args;
  if (args.size() < 2) return query(winsim::scheduled_tasks(), "table", true, false);
  std::string op;
  std::map<std::string, std::string> given;  // lower-cased switch -> its argument ("" for flags)
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.size() < 2 || (a[0] != '/' && a[0] != '-')) return syntax(op.empty() ? "?" : op);
    std::string name = core::ascii_lower(a.substr(1));
    if (name == "change" || name == "query" || name == "delete" || name == "run" || name == "end") {
      // One operation per call: a second one is a syntax error that names the first.
      if (!op.empty()) return syntax(op);
      op = name;
    } else if ((name == "tn" || name == "fo") && i + 1 < args.size()) {
      given[name] = args[++i];
    } else if (name == "enable" || name == "disable" || name == "f" || name == "nh" || name == "xml" || name == "v") {
      given[name] = "";
    } else {
      return error("Invalid argument/option - '" + a + "'.\r\nType \"SCHTASKS /?\" for usage.");
    }
  }
  std::optional<ScheduledTask> task;
  if (given.contains("tn")) {
    // The lookup runs before the operation is examined, so an unknown task name is reported as not
    // found even if the operation is missing.
    task = winsim::find_scheduled_task(given["tn"]);
    if (!task) return error("The system cannot find the file specified.");
  }
  if (op == "query") {
    std::vector<ScheduledTask> list = task ? std::vector<ScheduledTask>{*task} : winsim::scheduled_tasks();
    return query(list, given.contains("fo") ? given["fo"] : "table", !given.contains("nh"), given.contains("xml"));
  }
  // Everything except query needs a task, and from here on the code dereferences it freely.
  if (!task || op.empty()) return syntax(op.empty() ? "?" : op);
  // Tests the stored path of the task, not the name as typed. It guards change, delete, run and
  // end alike.
  if (!quorvant::platform::process_elevated() && task->path.starts_with("\\Microsoft\\")) return error("Access is denied.");
  // The messages quote the name as the user typed it, while the changes use task->path.
  const std::string& named = given["tn"];
  if (op == "change") {
    // The two sides are equal when both switches are given or neither is, so exactly one must be
    // present.
    if (given.contains("enable") == given.contains("disable")) return syntax("Change");
    winsim::set_scheduled_task_enabled(task->path, given.contains("enable"));
    out("SUCCESS: The parameters of scheduled task \"" + named + "\" have been changed.\r\n");
    return 0;
  }
  if (op == "delete") {
    if (!given.contains("f")) {
      out("WARNING: Are you sure you want to remove the task \"" + named + "\" (Y/N)? ");
      std::string answer;
      // End of input, an empty line or anything not starting with y or Y keeps the task, and
      // declining still counts as exit code 0.
      if (!std::getline(std::cin, answer) || answer.empty() || (answer[0] != 'y' && answer[0] != 'Y')) {
        out("\r\n");
        return 0;
      }
    }
    winsim::delete_scheduled_task(task->path);
    out("SUCCESS: The scheduled task \"" + named + "\" was successfully deleted.\r\n");
    return 0;
  }
  if (op == "run") {
    if (!task->enabled) return error("The task has been disabled.");
    out("SUCCESS: Attempted to run the scheduled task \"" + named + "\".\r\n");
    return 0;
  }
  // Only /end is left here; it prints its message and changes nothing in the task.
  out("SUCCESS: The scheduled task \"" + named + "\" has been terminated successfully.\r\n");
  return 0;
}

}  // namespace winsim
