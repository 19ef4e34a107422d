// The GPU test tool: its file, checked before every start, and its two command lines.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "platform/process.h"
#include "shell/payloads.h"

namespace quorvant::hardware {

// The tool's path in "bin" of the data directory, unpacked on first use. Error: the system's text
// of the failed step. Nothing runs from there: each start reads the file once, checks it against
// what the build recorded (writing it anew when it differs) and runs a private copy of those bytes.
std::expected<std::string, std::string> ensure_gpu_tester();

// The run form's values.
struct ToolRunArgs {
  std::uint64_t seconds = 0;
  std::string mode;
  std::uint32_t load = 0;
  std::uint32_t vram = 0;
  std::optional<std::uint32_t> adapter;
};

// A started tool and the checked copy it runs from, held until the tool has ended.
struct RunningTester {
  platform::Process process;
  shell::PrivateFiles program;
};

// Checks the tool and starts its copy with "--stdin --seconds <s> --mode <m> --load <l> --vram <v>
// [--adapter <n>]", standard input and output piped, standard error on the null device, no
// window. Error: ensure_gpu_tester's, the check's or the system's text of the failed start.
std::expected<RunningTester, std::string> start_gpu_tester(const ToolRunArgs& args);

// Checks the tool, runs its copy with "--list" alone and returns its whole standard output (the
// exit code is not looked at). Error: ensure_gpu_tester's, the check's or the system's text.
std::expected<std::string, std::string> run_gpu_tester_list();

}  // namespace quorvant::hardware
