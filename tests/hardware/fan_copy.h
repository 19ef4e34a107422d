// One copy of the program beside the test, for the tests that need a whole process: several copies
// on one machine, a kill, a starved CPU, the exit step and what it leaves after the process ended.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"
#include "support/program_copy.h"

namespace quorvant::hardware::fixture {

// The board fan the copies' fan profile drives.
inline const std::string COPY_BOARD_CONTROL = "/lpc/chip0/control/1";

// The board fan as the companion stand-in's state (hw_fixture.h) has it: "Software <pct>" or its
// automatic mode.
std::string board_fan_mode(const Json& companion_state);

// How the copy runs: with short cycles and retries and the build's companion (the default), or at
// the product's timing with the companion of its hardware payload, optionally with all its threads
// (and so the companions it starts) on one CPU.
struct CopyOptions {
  std::filesystem::path user_folder = {};  // its user's LOCALAPPDATA; empty: the test's
  bool product_timing = false;
  int cpu = -1;  // the one CPU it runs on; -1: any
};

// One running copy, started as the installed edition starts (its start-up guard), taking one
// command per line and answering "OK <json>" or "ERR <text>": "gpu <pct>", "gpu-reset",
// "board <pct>", "board-stop", "state" ({"applied","recovered","target"}), "exit" (the exit step,
// then the process ends).
class FanCopy : public quorvant::testing::ProgramCopy {
 public:
  explicit FanCopy(const CopyOptions& options = {});
  Json state() { return Json::parse(ask("state").substr(3)); }
  // Runs the exit step and waits for the process to end.
  void exit();

 private:
  static std::vector<std::pair<std::string, std::string>> env_of(const CopyOptions& options);
};

}  // namespace quorvant::hardware::fixture
