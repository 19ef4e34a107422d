// sc.exe: config start=, start, stop, query, qc and delete against the stand-in's services
// (machine/services.h), with the real tool's texts and exit codes.
#include <cstdio>
#include <map>
#include <optional>
#include <string>

#include "core/text.h"
#include "platform/machine.h"
#include "machine/services.h"
#include "tool.h"

namespace winsim {
namespace {

namespace core = quorvant::core;
using winsim::ServiceInfo;

// Prints the failure and hands the same code back, so a caller can write `return failed(...)` and
// the exit code matches the printed one: missing() prints 1060 and the tool exits with 1060.
int failed(const std::string& call, int code, const std::string& text) {
  out("[SC] " + call + " FAILED " + std::to_string(code) + ":\r\n\r\n" + text + "\r\n\r\n");
  return code;
}

int missing() { return failed("OpenService", 1060, "The specified service does not exist as an installed service."); }
int denied() { return failed("OpenService", 5, "Access is denied."); }

// The two known types are shown by their hex digits without a prefix; another number falls through
// to plain decimal, so 0x110 would print as 272.
std::string type_text(std::uint32_t type) {
  return type == 0x20 ? "20  WIN32_SHARE_PROCESS" : type == 0x10 ? "10  WIN32_OWN_PROCESS" : std::to_string(type);
}

// The state text comes from the caller because start and stop report a pending state, which the
// running flag of ServiceInfo cannot express. It may carry its own second line, already indented
// to the column.
void print_status(const ServiceInfo& s, const char* state) {
  out("\r\nSERVICE_NAME: " + s.name + "\r\n        TYPE               : " + type_text(s.type) +
      "\r\n        STATE              : " + state +
      "\r\n        WIN32_EXIT_CODE    : 0  (0x0)\r\n        SERVICE_EXIT_CODE  : 0  (0x0)\r\n"
      "        CHECKPOINT         : 0x0\r\n        WAIT_HINT          : 0x0\r\n");
}

// Gives the start number and the delayed flag. "auto" and "delayed-auto" share number 2 and differ
// only in the flag; an unknown word gives nothing, which config turns into error 87.
std::optional<std::pair<std::uint32_t, bool>> start_type(std::string value) {
  static const std::map<std::string, std::pair<std::uint32_t, bool>> TYPES = {
      {"boot", {0, false}},     {"system", {1, false}},   {"auto", {2, false}},
      {"demand", {3, false}},   {"disabled", {4, false}}, {"delayed-auto", {2, true}}};
  auto it = TYPES.find(core::ascii_lower(value));
  if (it == TYPES.end()) return std::nullopt;
  return it->second;
}

// The way back from start_type's numbers to display text. The delayed flag matters for 2 alone,
// and a number outside 0 to 4 prints "?".
const char* start_text(const ServiceInfo& s) {
  switch (s.start) {
    case 0: return "0   BOOT_START";
    case 1: return "1   SYSTEM_START";
    case 2: return s.delayed ? "2   AUTO_START  (DELAYED)" : "2   AUTO_START";
    case 3: return "3   DEMAND_START";
    case 4: return "4   DISABLED";
  }
  return "?";
}

// Options begin at index 3, after the tool, the command and the service name. If start= is given
// twice the last one wins; an option of another kind clears the result, so the call fails before
// anything is written.
int config(const ServiceInfo& s, const std::vector<std::string>& args) {
  std::optional<std::pair<std::uint32_t, bool>> type;
  for (size_t i = 3; i < args.size(); ++i) {
    std::string a = core::ascii_lower(args[i]);
    // Accepts both "start= auto" as two arguments and "start=auto" as one. A bare "start=" at the
    // very end has no follower, drops to the next branch with an empty word and ends in error 87.
    if (a == "start=" && i + 1 < args.size()) {
      type = start_type(args[++i]);
    } else if (a.starts_with("start=")) {
      type = start_type(a.substr(6));
    } else {
      type.reset();
      break;
    }
  }
  if (!type) return failed("ChangeServiceConfig", 87, "The parameter is incorrect.");
  if (!winsim::set_service_start(s.name, type->first, type->second)) return denied();
  out("[SC] ChangeServiceConfig SUCCESS\r\n");
  return 0;
}

// The disabled check comes first, so a service that is disabled yet still running answers 1058,
// not 1056.
int start(const ServiceInfo& s) {
  if (s.start == 4)
    return failed("StartService", 1058,
                  "The service cannot be started, either because it is disabled or because it has no enabled devices "
                  "associated with it.");
  if (s.running) return failed("StartService", 1056, "An instance of the service is already running.");
  (void)winsim::set_service_running(s.name, true);
  print_status(s, "2  START_PENDING\r\n                                (NOT_STOPPABLE, NOT_PAUSABLE, IGNORES_SHUTDOWN)");
  return 0;
}

int stop(const ServiceInfo& s) {
  if (!s.running) return failed("ControlService", 1062, "The service has not been started.");
  (void)winsim::set_service_running(s.name, false);
  print_status(s, "3  STOP_PENDING\r\n                                (STOPPABLE, NOT_PAUSABLE, ACCEPTS_SHUTDOWN)");
  return 0;
}

int query_config(const ServiceInfo& s) {
  out("[SC] QueryServiceConfig SUCCESS\r\n\r\nSERVICE_NAME: " + s.name + "\r\n        TYPE               : " +
      type_text(s.type) + "\r\n        START_TYPE         : " + start_text(s) +
      "\r\n        ERROR_CONTROL      : 1   NORMAL\r\n        DISPLAY_NAME       : " + s.display_name + "\r\n");
  return 0;
}

}  // namespace

// The service name is required for query as well: fewer than two arguments after the tool's name
// print the usage and return 1.
int run_sc(const Invocation& call) {
  const auto& args = call.args;
  if (args.size() < 3) {
    out("DESCRIPTION:\r\n        SC is a command line program used for communicating with the\r\n"
        "        Service Control Manager and services.\r\nUSAGE:\r\n        sc <server> [command] [service name] "
        "<option1> <option2>...\r\n");
    return 1;
  }
  std::string command = core::ascii_lower(args[1]);
  bool changes = command == "config" || command == "start" || command == "stop" || command == "delete";
  if (!changes && command != "query" && command != "qc") {
    err("[SC] Unknown command: " + args[1] + "\r\n");
    return 1;
  }
  // Rights are checked before the service is looked up, so a caller without elevation gets error 5
  // from a changing command even if the service does not exist. query and qc skip this check.
  if (changes && !quorvant::platform::process_elevated()) return denied();
  auto service = winsim::find_service(args[2]);
  if (!service) return missing();
  if (command == "config") return config(*service, args);
  if (command == "start") return start(*service);
  if (command == "stop") return stop(*service);
  if (command == "qc") return query_config(*service);
  if (command == "delete") {
    if (!winsim::delete_service(service->name)) return denied();
    out("[SC] DeleteService SUCCESS\r\n");
    return 0;
  }
  // Only query is left at this point, since unknown commands were turned away above.
  print_status(*service, service->running ? "4  RUNNING\r\n                                (STOPPABLE, NOT_PAUSABLE, ACCEPTS_SHUTDOWN)"
                                           : "1  STOPPED");
  return 0;
}

}  // namespace winsim
