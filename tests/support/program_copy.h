// One more copy of the program beside the test, for the tests of several copies on one machine:
// this test program run again with only `child_test` (a disabled test that plays the copy on the
// test's machine root and environment), driven one line at a time through its input.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/process.h"

namespace quorvant::testing {

class ProgramCopy {
 public:
  // Starts the copy, with `env` set over the test's environment, and waits for its line "READY".
  // Throws std::runtime_error (the copy killed) when it does not start or says nothing within
  // wait_limit().
  explicit ProgramCopy(const std::string& child_test, std::vector<std::pair<std::string, std::string>> env = {});
  // Kills a copy still running.
  ~ProgramCopy();
  ProgramCopy(const ProgramCopy&) = delete;
  ProgramCopy& operator=(const ProgramCopy&) = delete;

  // The copy's answer to `command`: its next line that starts with "OK " or "ERR ", or "gone"
  // when it ended or said none within wait_limit().
  std::string ask(const std::string& command);
  // Ends the copy as a crash does: nothing of the program's exit runs.
  void kill();
  // Waits for the copy to end by itself; its exit code.
  int wait();

 private:
  std::string next_answer();

  std::unique_ptr<platform::Process> process_;
  std::unique_ptr<platform::LineReader> reader_;
};

}  // namespace quorvant::testing
