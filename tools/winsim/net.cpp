// net.exe start/stop <service>: the older way scripts start and stop services.
#include <optional>
#include <string>

#include "core/text.h"
#include "platform/machine.h"
#include "platform/name_fold.h"
#include "machine/services.h"
#include "tool.h"

namespace winsim {
namespace {

namespace core = quorvant::core;
using winsim::ServiceInfo;

// The message number appears only in the text; the exit code is 2 for each of them, as in
// system_error.
int help_message(const std::string& text, int number) {
  err(text + "\r\n\r\nMore help is available by typing NET HELPMSG " + std::to_string(number) + ".\r\n\r\n");
  return 2;
}

int system_error(int number, const std::string& text) {
  err("System error " + std::to_string(number) + " has occurred.\r\n\r\n" + text + "\r\n\r\n");
  return 2;
}

// By key name or by display name, as net accepts both.
std::optional<ServiceInfo> named(const std::string& name) {
  // The key name is tried first, so it wins over another service whose display name is the same.
  if (auto s = winsim::find_service(name)) return s;
  for (auto& s : winsim::list_services())
    if (quorvant::platform::same_name(s.display_name, name)) return s;
  return std::nullopt;
}

}  // namespace

int run_net(const Invocation& call) {
  if (call.args.size() < 3) {
    err("The syntax of this command is:\r\n\r\nNET\r\n    [ START | STOP ] service\r\n\r\n");
    return 1;
  }
  std::string verb = core::ascii_lower(call.args[1]);
  if (verb != "start" && verb != "stop") {
    err("The syntax of this command is:\r\n\r\nNET\r\n    [ START | STOP ] service\r\n\r\n");
    return 1;
  }
  std::string name = call.args[2];
  // A display name may come unquoted and split: "net stop Print Spooler" gives the arguments Print
  // and Spooler, joined here to "Print Spooler".
  for (size_t i = 3; i < call.args.size(); ++i) name += " " + call.args[i];
  // Checked before the lookup, so a caller without elevation gets error 5 even for a service that
  // does not exist.
  if (!quorvant::platform::process_elevated()) return system_error(5, "Access is denied.");
  auto s = named(name);
  if (!s) return help_message("The service name is invalid.", 2185);
  if (verb == "stop") {
    // Stopping a stopped service is an error and leaves the state unwritten; the start type plays
    // no part in stopping.
    if (!s->running) return help_message("The " + s->display_name + " service is not started.", 3521);
    (void)winsim::set_service_running(s->name, false);
    out("The " + s->display_name + " service is stopping.\r\nThe " + s->display_name +
        " service was stopped successfully.\r\n\r\n");
    return 0;
  }
  // Comes before the check for a disabled service: one that is disabled but still running answers
  // 2182, not 1058.
  if (s->running) return help_message("The requested service has already been started.", 2182);
  if (s->start == 4)
    return system_error(1058,
                        "The service cannot be started, either because it is disabled or because it has no enabled "
                        "devices associated with it.");
  (void)winsim::set_service_running(s->name, true);
  out("The " + s->display_name + " service is starting.\r\nThe " + s->display_name +
      " service was started successfully.\r\n\r\n");
  return 0;
}

}  // namespace winsim
