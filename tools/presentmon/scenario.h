// The PresentMon stand-in's script, for tests: <machine root>/presentmon.json. Without the file
// the stand-in prints its header and waits until it is ended, as PresentMon does when nothing
// presents frames.
//
//   "stderr"         lines written to standard error first ("error: ...", "Error ...", ...)
//   "banner"         lines written to standard output before the header
//   "header"         "v2" (default: ...,CPUStartTime,FrameTime,...), "v1" (MsBetweenPresents, no
//                    FrameTime), "lower" (v2 in lower case), "spaced" (v2 with "Process ID"),
//                    "noFrameTime" (v2 without a frame-time column) or "none"
//   "junk"           lines written right after the header, before the first frame
//   "processes"      [{"pid", "app", "frameMs": number or [numbers, cycled], "startMs" (0),
//                    "stopMs" (none: for ever)}]: each process presents a frame every frame time
//                    from startMs until stopMs of the script's clock
//   "appBytes"       {"pid": "hex bytes"}: the application name of that process as raw bytes
//                    (for names that are not UTF-8)
//   "crlf"           end lines with CR LF; "blankLines": a blank line, and blanks around every row
//   "exitAfterRows"  end (with "exitCode", default 0) after that many frame rows; none: run on
//   "timeScale"      real seconds per script second (default 1; 0.1 plays ten times as fast)
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"

namespace presentmon {

using quorvant::Json;

struct Process {
  std::uint32_t pid = 0;
  std::string app;
  std::vector<double> frame_ms;
  double start_ms = 0;
  std::optional<double> stop_ms;
};

struct Scenario {
  std::vector<std::string> stderr_lines;
  std::vector<std::string> banner;
  std::string header = "v2";
  std::vector<std::string> junk;
  std::vector<Process> processes;
  bool crlf = false;
  bool blank_lines = false;
  std::optional<std::uint64_t> exit_after_rows;
  int exit_code = 0;
  double time_scale = 1.0;
};

// The script of the machine root, nothing without one; a script that cannot be read is an error
// line for the caller to print.
std::optional<Scenario> load_scenario(const std::filesystem::path& machine_root, std::string& error);

// The header line of a kind ("" for "none").
std::string header_line(const std::string& kind);

// One frame due at `at_ms` of the script's clock.
struct Frame {
  double at_ms = 0;
  std::size_t process = 0;  // index into Scenario::processes
  double ms = 0;
};

// Plays the frames of all processes in time order (ties: the earlier process first).
class FrameClock {
 public:
  explicit FrameClock(const std::vector<Process>& processes);
  // The next frame; nothing when every process has stopped.
  std::optional<Frame> next();

 private:
  const std::vector<Process>& processes_;
  std::vector<double> due_;             // the next frame's time per process
  std::vector<std::size_t> count_;      // frames given per process
};

// The data row of a frame for a header kind.
std::string frame_row(const std::string& header, const std::string& app, std::uint32_t pid, const Frame& frame);

}  // namespace presentmon
