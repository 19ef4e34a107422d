// tasklist.exe: the session's processes as the real tool prints them; Explorer is the one whose
// presence changes (explorer_session), the others are always there.
#include <string>
#include <vector>

#include "core/text.h"
#include "platform/winsim/explorer_session.h"
#include "tool.h"

namespace winsim {
namespace {

namespace core = quorvant::core;

struct Task {
  std::string image;
  int pid;
  std::string session;
  int session_number;
  // Digits with thousands separators, kept as text; table_line adds the " K".
  std::string memory;
};

// Neither pad function cuts: text longer than its column stays whole and pushes the rest of the
// line to the right.
std::string pad_right(std::string s, size_t width) { return s.size() >= width ? s : s + std::string(width - s.size(), ' '); }
std::string pad_left(std::string s, size_t width) { return s.size() >= width ? s : std::string(width - s.size(), ' ') + s; }

// The widths 25, 8, 16, 11 and 12 must stay equal to the runs of "=" in run_tasklist's header, or
// the columns no longer line up.
std::string table_line(const Task& t) {
  return pad_right(t.image, 25) + " " + pad_left(std::to_string(t.pid), 8) + " " + pad_right(t.session, 16) + " " +
         pad_left(std::to_string(t.session_number), 11) + " " + pad_left(t.memory + " K", 12) + "\r\n";
}

// The result is a view into the caller's text, so it lives only as long as that text does.
std::string_view trimmed(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// "imagename eq explorer.exe" and "pid eq 4" filters; any other filter matches nothing.
bool matches(const Task& t, std::string_view filter) {
  // Lower-casing ASCII keeps the length, so the position found also fits the unchanged filter. For
  // "pid eq 4" it is 3: the field is "pid" and the value starts at 3 + 4 = 7.
  size_t eq = core::ascii_lower(filter).find(" eq ");
  if (eq == std::string::npos) return false;
  std::string_view field = trimmed(filter.substr(0, eq)), value = trimmed(filter.substr(eq + 4));
  if (core::iequals_ascii(field, "imagename")) return core::iequals_ascii(value, t.image);
  // Compared as text, so "04" does not match PID 4.
  if (core::iequals_ascii(field, "pid")) return value == std::to_string(t.pid);
  return false;
}

}  // namespace

int run_tasklist(const Invocation& call) {
  std::vector<std::string> filters;
  bool header = true;
  for (size_t i = 1; i < call.args.size(); ++i) {
    // A last /fi without a value falls through to the invalid argument error.
    if (is_switch(call.args[i], "fi") && i + 1 < call.args.size()) {
      filters.push_back(call.args[++i]);
    } else if (is_switch(call.args[i], "nh")) {
      header = false;
    } else {
      err("ERROR: Invalid argument/option - '" + call.args[i] + "'.\r\nType \"TASKLIST /?\" for usage.\r\n");
      return 1;
    }
  }
  bool explorer = quorvant::platform::list_explorer();
  auto session = quorvant::platform::explorer_session();
  std::vector<Task> tasks = {{"System Idle Process", 0, "Services", 0, "8"},
                             {"System", 4, "Services", 0, "1,348"},
                             {"svchost.exe", 1044, "Services", 0, "27,340"}};
  if (explorer)
    tasks.push_back({session.tasklist_upper_case ? "EXPLORER.EXE" : "explorer.exe", session.pid, "Console", 1, "148,220"});
  std::string text;
  for (const auto& t : tasks) {
    bool wanted = true;
    // A task must pass all filters; without filters each task is wanted.
    for (const auto& f : filters) wanted = wanted && matches(t, f);
    if (wanted) text += table_line(t);
  }
  // No match is still a success: the note goes to standard output and the exit code stays 0.
  if (text.empty()) {
    out("INFO: No tasks are running which match the specified criteria.\r\n");
    return 0;
  }
  // The blank first line is printed even when /nh drops the header.
  std::string head = "\r\n";
  if (header)
    head += "Image Name                     PID Session Name        Session#    Mem Usage\r\n"
            "========================= ======== ================ =========== ============\r\n";
  out(head + text);
  return 0;
}

}  // namespace winsim
