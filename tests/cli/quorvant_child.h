// Runs the built program as a child, the way a script or scheduler starts it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.h"

namespace quorvant::testing {

struct ChildRun {
  int code;
  std::string out;  // standard output
  std::string err;  // standard error
};

// The program `exe` (the built one by default) with `args` (without the program path), started
// in the folder `cwd` and in the environment of the test (machine root, LOCALAPPDATA).
platform::ChildCommand quorvant_command(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                                        const std::string& exe = QUORVANT_EXE);

// Runs that command to its end with both output streams captured.
ChildRun run_quorvant(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                      const std::string& exe = QUORVANT_EXE);

// The text a document is printed as on standard output: the pretty JSON and one line break.
std::string printed(const std::string& document);

}  // namespace quorvant::testing
