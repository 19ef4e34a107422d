// vssadmin.exe list shadows / delete shadows /for=<drive> [/all] [/quiet]: the system drive's
// restore points (platform/winsim/restore_points.h) are its shadow copies.
#include <string>

#include "core/text.h"
#include "platform/machine.h"
#include "platform/winsim/restore_points.h"
#include "tool.h"

namespace winsim {
namespace {

namespace core = quorvant::core;

constexpr const char* BANNER =
    "vssadmin 1.1 - Volume Shadow Copy Service administrative command-line tool\r\n"
    "(C) Copyright 2001-2013 Microsoft Corp.\r\n\r\n";

}  // namespace

int run_vssadmin(const Invocation& call) {
  const auto& args = call.args;
  std::string verb = args.size() > 2 ? core::ascii_lower(args[1]) + " " + core::ascii_lower(args[2]) : "";
  if (verb != "list shadows" && verb != "delete shadows") {
    out(std::string(BANNER) + "Error: Invalid command.\r\n\r\n");
    return 1;
  }
  if (!quorvant::platform::process_elevated()) {
    out(std::string(BANNER) +
        "Error: You don't have the correct permissions to run this command.  Please run this utility from a command\r\n"
        "window that has elevated administrator privileges.\r\n");
    return 2;
  }
  auto points = quorvant::platform::restore_points();
  if (points.empty()) {
    out(std::string(BANNER) + "No items found that satisfy the query.\r\n");
    return 1;
  }
  if (verb == "list shadows") {
    std::string text = BANNER;
    for (const auto& p : points)
      text += "Contents of shadow copy set ID: {" + std::to_string(p.sequence) + "}\r\n   Contained 1 shadow copies at creation time: " +
              p.created + "\r\n      Original Volume: (C:)\\\\?\\Volume{5a2d8f3c-4b1e-4f6a-9c7d-2e8b1a0f3d64}\\\r\n\r\n";
    out(text);
    return 0;
  }
  bool quiet = false;
  for (size_t i = 3; i < args.size(); ++i) quiet = quiet || is_switch(args[i], "quiet");
  size_t removed = quorvant::platform::delete_restore_points();
  out(std::string(BANNER) + (quiet ? "" : "Successfully deleted " + std::to_string(removed) + " shadow copies.\r\n"));
  return 0;
}

}  // namespace winsim
