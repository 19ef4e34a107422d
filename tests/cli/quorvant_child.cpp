/*
 * Turns a program path and its arguments into one command line, runs it in the given folder and
 * returns the exit code with both streams. A command line that cannot be built is reported as a
 * failed expectation, not an exception.
 */
#include "quorvant_child.h"

#include <gtest/gtest.h>

#include "core/command_line.h"

namespace quorvant::testing {

platform::ChildCommand quorvant_command(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                                        const std::string& exe) {
  std::vector<std::string> argv = {exe};
  argv.insert(argv.end(), args.begin(), args.end());
  auto line = core::build_command_line(argv);
  EXPECT_TRUE(line) << line.error();
  platform::ChildCommand command{exe, line.value_or(""), {}};
  command.options.working_dir = cwd.string();
  return command;
}

ChildRun run_quorvant(const std::vector<std::string>& args, const std::filesystem::path& cwd, const std::string& exe) {
  auto run = platform::run_captured(quorvant_command(args, cwd, exe));
  EXPECT_TRUE(run) << run.error();
  // The expectation above does not end the function, so a failed start still returns a value: -1.
  if (!run) return {-1, {}, {}};
  return {run->exit_code, run->out, run->err};
}

std::string printed(const std::string& document) { return document + "\n"; }

}  // namespace quorvant::testing
