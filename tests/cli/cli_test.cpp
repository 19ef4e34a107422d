// The front end in process: arguments that select no mode leave the process to the desktop
// application and touch nothing.
#include "cli/cli.h"

#include <filesystem>
#include <gtest/gtest.h>

#include "support/test_machine.h"

namespace quorvant::cli {
namespace {

class RunCliTest : public testing::MachineTest {};

TEST_F(RunCliTest, NoModeFlagIsNotHandled) {
  std::string out = (temp_.path() / "x.json").string();
  const std::vector<std::vector<std::string>> cases = {
      {"quorvant"},
      {"quorvant", "--out", out},
      {"quorvant", "--channel", "beta"},
      {"quorvant", "--opt", "a=b"},
      {"quorvant", "--LIST", "--out", out},
      {"--list"},  // the program path is no argument
  };
  for (const auto& argv : cases) {
    EXPECT_FALSE(run_cli_with(argv).handled) << ::testing::PrintToString(argv);
  }
  EXPECT_FALSE(std::filesystem::exists(out));
}

TEST_F(RunCliTest, AModeFlagIsHandledWithItsExitCode) {
  std::string out = (temp_.path() / "x.json").string();
  CliOutcome outcome = run_cli_with({"quorvant", "--run", "--action", "bogus", "--out", out});
  EXPECT_TRUE(outcome.handled);
  EXPECT_EQ(outcome.exit_code, 2);
  EXPECT_TRUE(std::filesystem::exists(out));
}

}  // namespace
}  // namespace quorvant::cli
