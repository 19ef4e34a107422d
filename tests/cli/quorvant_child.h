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

// Runs the program with `args` (without the program path) in the folder `cwd`, in the
// environment of the test (machine root, LOCALAPPDATA), and waits for it.
ChildRun run_quorvant(const std::vector<std::string>& args, const std::filesystem::path& cwd);

// The same command, for tests that choose the standard streams themselves.
platform::ChildCommand quorvant_command(const std::vector<std::string>& args, const std::filesystem::path& cwd);

// The text a document is printed as on standard output: the pretty JSON and one line break.
std::string printed(const std::string& document);

}  // namespace quorvant::testing
