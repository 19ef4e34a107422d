// Command-line mode: started with a mode flag, the program does one job without any window,
// writes one JSON document (to standard output or the --out file) and ends with an exit code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quorvant::cli {

struct CliOutcome {
  bool handled;            // false: no mode flag, the desktop application starts
  std::uint8_t exit_code;  // 0 document, 2 mode failed, 3 --out not written; meaningless unhandled
};

// Reads the process arguments and runs the selected mode, if any.
CliOutcome run_cli();

// The same for the given arguments (the program path first).
CliOutcome run_cli_with(std::vector<std::string> argv);

}  // namespace quorvant::cli
