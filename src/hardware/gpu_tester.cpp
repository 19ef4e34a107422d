#include "hardware/gpu_tester.h"

#include <vector>

#include "core/command_line.h"
#include "core/try.h"
#include "shell/payloads.h"

namespace quorvant::hardware {
namespace {

std::expected<platform::ChildCommand, std::string> tester_command(const std::vector<std::string>& args) {
  auto program = TRY(ensure_gpu_tester());
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  auto line = TRY(core::build_command_line(argv));
  return platform::ChildCommand{program, line, {}};
}

}  // namespace

std::expected<std::string, std::string> ensure_gpu_tester() {
  std::string path = TRY(shell::ensure_gpu_tester_file());
  // bin is writable without elevation, and the elevated program runs what lies there.
  TRY(shell::verify_payload_file(path));
  return path;
}

std::expected<platform::Process, std::string> start_gpu_tester(const ToolRunArgs& args) {
  std::vector<std::string> items{"--stdin", "--seconds", std::to_string(args.seconds), "--mode", args.mode,
                                 "--load", std::to_string(args.load), "--vram", std::to_string(args.vram)};
  if (args.adapter) {
    items.push_back("--adapter");
    items.push_back(std::to_string(*args.adapter));
  }
  auto command = TRY(tester_command(items));
  command.options.in = platform::Stdio::pipe;
  command.options.out = platform::Stdio::pipe;
  command.options.err = platform::Stdio::null;
  return platform::spawn(command);
}

std::expected<std::string, std::string> run_gpu_tester_list() {
  auto command = TRY(tester_command({"--list"}));
  auto done = TRY(platform::run_captured(command));
  return done.out;
}

}  // namespace quorvant::hardware
