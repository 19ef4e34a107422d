// taskkill.exe: /PID n [/T] [/F] ends a real child process tree; /IM explorer.exe ends the
// session's Explorer. Other image names are never running.
#include <string>

#include "core/text.h"
#include "platform/process.h"
#include "platform/winsim/explorer_session.h"
#include "tool.h"

namespace winsim {
namespace {

int kill_image(const std::string& image) {
  auto session = quorvant::platform::explorer_session();
  if (!quorvant::core::iequals_ascii(image, "explorer.exe") || !session.running) {
    err("ERROR: The process \"" + image + "\" not found.\r\n");
    return 128;
  }
  // The session was read before this call, so the message below can still give the PID that
  // Explorer had while it ran.
  quorvant::platform::end_explorer();
  out("SUCCESS: The process \"" + image + "\" with PID " + std::to_string(session.pid) + " has been terminated.\r\n");
  return 0;
}

// Text that is no number, too large for an int, zero or negative ends with 1; a valid PID that
// kill_process_tree cannot end gives 128.
int kill_pid(const std::string& text) {
  int pid = -1;
  try {
    pid = std::stoi(text);
  } catch (...) {
    pid = -1;
  }
  if (pid <= 0) {
    err("ERROR: Invalid syntax.\r\n");
    return 1;
  }
  if (!quorvant::platform::kill_process_tree(pid)) {
    err("ERROR: The process \"" + std::to_string(pid) + "\" not found.\r\n");
    return 128;
  }
  out("SUCCESS: The process with PID " + std::to_string(pid) + " (child process of PID 0) has been terminated.\r\n");
  return 0;
}

}  // namespace

// /F and /T are accepted but change nothing, since kill_process_tree is called the same way with
// or without them.
int run_taskkill(const Invocation& call) {
  std::string pid, image;
  for (size_t i = 1; i < call.args.size(); ++i) {
    const std::string& a = call.args[i];
    // A last /pid or /im without a value fails these tests and is reported as an invalid argument.
    if (is_switch(a, "pid") && i + 1 < call.args.size()) {
      pid = call.args[++i];
    } else if (is_switch(a, "im") && i + 1 < call.args.size()) {
      image = call.args[++i];
    } else if (!is_switch(a, "f") && !is_switch(a, "t")) {
      err("ERROR: Invalid argument/option - '" + a + "'.\r\nType \"TASKKILL /?\" for usage.\r\n");
      return 1;
    }
  }
  // /IM wins when both are given. With neither, pid is empty, std::stoi throws and kill_pid
  // reports invalid syntax.
  if (!image.empty()) return kill_image(image);
  return kill_pid(pid);
}

}  // namespace winsim
