/*
 * Runs the test executable again as a child process and talks to it line by line: commands go to
 * its stdin and answers come back on its stdout. The constructor returns only after it has read
 * READY, so the first ask finds that line already consumed. Both go through next_answer, which
 * drops any other output.
 */
#include "support/program_copy.h"

#include <stdexcept>

#include "core/command_line.h"
#include "platform/env.h"
#include "support/eventually.h"

namespace quorvant::testing {

using namespace std::chrono_literals;

ProgramCopy::ProgramCopy(const std::string& child_test, std::vector<std::pair<std::string, std::string>> env) {
  auto self = platform::current_exe_path().value();
  platform::ChildCommand command{
      self, core::build_command_line({self, "--gtest_also_run_disabled_tests", "--gtest_filter=" + child_test}).value(), {}};
  command.options.env = std::move(env);
  command.options.in = platform::Stdio::pipe;
  command.options.out = platform::Stdio::pipe;
  auto spawned = platform::spawn(command);
  if (!spawned) throw std::runtime_error(spawned.error());
  process_ = std::make_unique<platform::Process>(std::move(*spawned));
  reader_ = std::make_unique<platform::LineReader>(process_->stdout_pipe());
  if (next_answer() != "READY") {
    // The destructor does not run when a constructor throws, so the child has to be ended here.
    kill();  // a copy stuck on its way up is not left running
    throw std::runtime_error("the copy did not start");
  }
}

ProgramCopy::~ProgramCopy() {
  // A zero wait only polls: a copy that has already ended is left alone.
  if (!process_->wait_for(0ms)) kill();
}

std::string ProgramCopy::ask(const std::string& command) {
  if (!process_->stdin_pipe().write(command + "\n")) return "gone";
  return next_answer();
}

void ProgramCopy::kill() {
  process_->kill_tree();
  (void)process_->wait();
}

int ProgramCopy::wait() { return process_->wait(); }

std::string ProgramCopy::next_answer() {
  auto deadline = std::chrono::steady_clock::now() + wait_limit();
  while (std::chrono::steady_clock::now() < deadline) {
    // Each read waits at most 1 s, so the deadline is looked at again between lines.
    if (auto line = reader_->next(1s)) {
      if (line->starts_with("OK ") || line->starts_with("ERR ") || *line == "READY") return *line;
    } else if (!reader_->timed_out()) {
      break;
    }
  }
  return "gone";
}

}  // namespace quorvant::testing
