/*
 * Both ends of a program copy that tests drive over its standard input and output. The parent end
 * turns its options into environment variables and names the disabled test below as what the child
 * runs. The child reads those variables back before it starts anything, sets up paths, commands,
 * timing and the guard in that order, prints READY, and then handles one input line at a time
 * until told to exit.
 */
#include "fan_copy.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <iostream>

#include "hardware/commands.h"
#include "hardware/hwmon.h"
#include "hardware/oc.h"
#include "hardware/oc_guard.h"
#include "hardware/shutdown.h"
#include "hardware/timing.h"
#include "platform/env.h"
#include "shell/command.h"
#include "shell/data_dir.h"

namespace quorvant::hardware::fixture {
namespace {

using namespace std::chrono_literals;

constexpr const char* TIMING_VARIABLE = "QUORVANT_TEST_COPY_TIMING";
constexpr const char* CPU_VARIABLE = "QUORVANT_TEST_COPY_CPU";

// Everything but the fan stays constant, so two requests differ in the percentage alone.
Json gpu_fixed(int pct) {
  return {{"gpu", 0},
          {"settings",
           {{"coreOffset", 0}, {"memOffset", 0}, {"powerPct", 100}, {"fan", {{"mode", "fixed"}, {"pct", pct}}}}}};
}

Json board_fixed(int pct) {
  Json rule = {{"mode", "fixed"}, {"pct", pct}};
  // The extra braces round the profile make `profiles` an array holding one object. `active` has
  // to repeat that profile's name.
  return {{"config", {{"profiles", {{{"name", "P"}, {"fans", {{COPY_BOARD_CONTROL, rule}}}}}},
                      {"active", "P"},
                      {"enabled", true}}}};
}

// Before any thread starts, so that every thread of the copy, and every companion it starts,
// inherits the one CPU.
void pin_to_cpu() {
  auto cpu = platform::get_env(CPU_VARIABLE);
  if (!cpu) return;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(std::stoi(*cpu), &one);
  // Pid 0 means the calling thread, so a thread that was already running would keep its old CPU
  // mask.
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
}

}  // namespace

// The child: one copy of the program (FanCopy). Run only through FanCopy.
TEST(FanCopyChild, DISABLED_RunsOneCopyOfTheProgram) {
  pin_to_cpu();
  shell::resolve_start_up_paths();
  register_hardware_commands();
  // At the product's timing the companion comes from the hardware payload, as in the product:
  // checked against its digest and copied before it starts.
  if (platform::get_env(TIMING_VARIABLE) != "product") {
    set_companion_locator([] { return std::expected<std::string, std::string>(QUORVANT_COMPANION); });
    // Starts from the timing in force, so the fields not set here keep their values.
    HwTiming timing = hw_timing();
    timing.hand_back_retry = 50ms;
    timing.cycle = 50ms;
    set_hw_timing(timing);
  }
  oc_guard_check();
  auto say = [](const std::expected<Json, std::string>& r) {
    // std::endl flushes; without that, an answer could sit in the buffer while the parent waits
    // for it.
    std::cout << (r ? "OK " + r->dump() : "ERR " + r.error()) << std::endl;
  };
  // Printed after the guard check has returned, and ahead of the first answer.
  std::cout << "READY" << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::string verb = line.substr(0, line.find(' '));
    // "gpu 55" gives the verb "gpu" and 55 from the text after the space. A line without a space,
    // such as "state", is all verb and leaves 0.
    int pct = verb.size() < line.size() ? std::stoi(line.substr(verb.size() + 1)) : 0;
    if (verb == "gpu") say(shell::invoke_command("oc_apply", gpu_fixed(pct)));
    if (verb == "gpu-reset") say(shell::invoke_command("oc_reset", {{"gpu", 0}}));
    if (verb == "board") say(shell::invoke_command("fans_save", board_fixed(pct)));
    if (verb == "board-stop") say(shell::invoke_command("fans_stop", Json::object()));
    if (verb == "state") {
      Json oc = oc_info_body();
      auto fans = shell::invoke_command("fans_info", Json::object());
      Json target = nullptr;
      // A failed fans_info gives an empty list, so the target stays null, just as for a control
      // without a target.
      for (const Json& c : fans ? (*fans)["controls"] : Json::array())
        if (c["id"] == COPY_BOARD_CONTROL) target = c["target"];
      say(Json{{"applied", oc["applied"]}, {"recovered", oc["recovered"]}, {"target", target}});
    }
    if (verb == "exit") {
      shutdown_hardware();
      std::cout << "OK null" << std::endl;
      // Ends the process without static destructors or the test runner's closing steps, so the
      // exit step must be complete and the answer flushed before this line.
      std::_Exit(0);
    }
  }
}

// Software mode carries its percentage cut to a whole number, so 55.0 gives "Software 55"; other
// modes come back as they are stored.
std::string board_fan_mode(const Json& companion_state) {
  // No state yet: nothing was ever set.
  if (!companion_state.contains("controls") || !companion_state["controls"].contains(COPY_BOARD_CONTROL))
    return "Default";
  const Json& c = companion_state["controls"][COPY_BOARD_CONTROL];
  return c["mode"] == "Software" ? "Software " + std::to_string(static_cast<int>(c["software"].get<double>()))
                                 : c["mode"].get<std::string>();
}

// The string is the suite and test name of the child above and has to change together with it.
FanCopy::FanCopy(const CopyOptions& options)
    : ProgramCopy("FanCopyChild.DISABLED_RunsOneCopyOfTheProgram", env_of(options)) {}

void FanCopy::exit() {
  // The child answers after shutdown_hardware has returned, so a match here means the exit step
  // ran to its end.
  EXPECT_EQ(ask("exit"), "OK null");
  (void)wait();
}

// Options left at their defaults add no variable. CPU 0 is a real choice, hence the test for >= 0,
// and "product" must match the word the child compares with.
std::vector<std::pair<std::string, std::string>> FanCopy::env_of(const CopyOptions& options) {
  std::vector<std::pair<std::string, std::string>> env;
  if (!options.user_folder.empty()) env.emplace_back("LOCALAPPDATA", options.user_folder.string());
  if (options.product_timing) env.emplace_back(TIMING_VARIABLE, "product");
  if (options.cpu >= 0) env.emplace_back(CPU_VARIABLE, std::to_string(options.cpu));
  return env;
}

}  // namespace quorvant::hardware::fixture
