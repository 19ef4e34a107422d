/*
 * Turns a request into a command line for the GPU test tool and runs it from a checked private
 * copy. Both the streaming run and the list call go through tester_command, so neither starts the
 * unpacked file itself. The copy's files travel with the command, and then with the process,
 * because the tool runs from them.
 */
#include "hardware/gpu_tester.h"

#include <vector>

#include "core/command_line.h"
#include "core/try.h"

namespace quorvant::hardware {
namespace {

// The tool started as its checked copy (bin is writable without elevation, and the elevated
// program runs what lies there).
struct TesterCommand {
  platform::ChildCommand command;
  shell::PrivateFiles program;
};

std::expected<TesterCommand, std::string> tester_command(const std::vector<std::string>& args) {
  // The inner step unpacks, the outer one copies; either error returns before anything starts.
  shell::PrivateCopy copy = TRY(shell::copy_payload_file(TRY(ensure_gpu_tester())));
  std::vector<std::string> argv{copy.path};
  argv.insert(argv.end(), args.begin(), args.end());
  auto line = TRY(core::build_command_line(argv));
  return TesterCommand{platform::ChildCommand{copy.path, line, {}}, std::move(copy.files)};
}

}  // namespace

std::expected<std::string, std::string> ensure_gpu_tester() { return shell::ensure_gpu_tester_file(); }

std::expected<RunningTester, std::string> start_gpu_tester(const ToolRunArgs& args) {
  std::vector<std::string> items{"--stdin", "--seconds", std::to_string(args.seconds), "--mode", args.mode,
                                 "--load", std::to_string(args.load), "--vram", std::to_string(args.vram)};
  if (args.adapter) {
    items.push_back("--adapter");
    items.push_back(std::to_string(*args.adapter));
  }
  TesterCommand tester = TRY(tester_command(items));
  // The input pipe serves "--stdin": a later "stop" is written there.
  tester.command.options.in = platform::Stdio::pipe;
  tester.command.options.out = platform::Stdio::pipe;
  tester.command.options.err = platform::Stdio::null;
  platform::Process process = TRY(platform::spawn(tester.command));
  return RunningTester{std::move(process), std::move(tester.program)};
}

std::expected<std::string, std::string> run_gpu_tester_list() {
  TesterCommand tester = TRY(tester_command({"--list"}));
  // `tester` outlives this call, so the copy stays held throughout the run.
  auto done = TRY(platform::run_captured(tester.command));
  return done.out;
}

}  // namespace quorvant::hardware
