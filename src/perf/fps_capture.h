// Frame capture over PresentMon: the start of the monitor, PresentMon's CSV and error-output
// readers, and the CSV rules they follow.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "perf/fps_state.h"
#include "platform/clock.h"
#include "platform/process.h"

namespace quorvant::perf {

// PresentMon's arguments after its program path, in order.
inline constexpr std::array<std::string_view, 13> PRESENTMON_ARGUMENTS = {
    "--output_stdout", "--no_console_stats", "--stop_existing_session", "--session_name", "QuorvantFPS",
    "--v2_metrics",    "--no_track_input",   "--exclude",               "dwm.exe",        "--exclude",
    "Quorvant.exe",    "--exclude",          "msedgewebview2.exe"};

inline constexpr const char* PRESENTMON_RIGHTS_MESSAGE = "Для подсчёта FPS нужны права администратора";
inline constexpr const char* PRESENTMON_STOPPED_MESSAGE = "PresentMon остановился";

// One accepted frame line.
struct FrameLine {
  std::uint32_t pid = 0;
  std::string app;
  double ms = 0;
};

// The CSV rules: lines are header candidates until one names Application, ProcessID and FrameTime
// (else MsBetweenPresents), ignoring ASCII case; after it, data lines whose frame time is in
// (0, 5000) ms and whose process id is an unsigned 32-bit decimal (an optional "+") are frames.
// Not thread-safe.
class FrameCsv {
 public:
  // One line without its line end: the frame it carries, or nothing (a header, a skipped line).
  std::optional<FrameLine> feed(std::string_view line);

 private:
  struct Columns {
    std::size_t app, pid, ms;
  };
  std::optional<Columns> columns_;
};

// Appends `frame` at `now` to its process's window (created with the frame's application name),
// then drops that window's samples more than 10 s older than `now`.
void add_frame(FrameWindows& windows, const FrameLine& frame, platform::MonoTime now);

// Calls `line` with every line of `pipe` (8 KiB reads; a line ends at a line feed, which goes,
// with one carriage return before it; the last line may lack it) until the end of the stream, a
// read error, a line that is not valid UTF-8 or `line` answering false; then closes the pipe.
void for_each_pipe_line(platform::Pipe& pipe, const std::function<bool(std::string_view)>& line);

// The CSV reader of start `start`: frames into the windows, each window trimmed to 10 s at its
// push, until the end of the stream, the stop (no windows) or a newer start. At the end, an "ok"
// status of this still running start becomes "PresentMon остановился".
void presentmon_reader(platform::Pipe pipe, std::uint64_t start);

// The error-output reader of start `start`: from the first line beginning with "error" every line
// is collected; at the end a collection naming "access denied" or "administrative" sets the rights
// message, any other the collected text (an empty one changes nothing).
void presentmon_error_reader(platform::Pipe pipe, std::uint64_t start);

// Where PresentMon is: by default PresentMon\PresentMon.exe of the hardware payload. Error: the
// status text of the failure. Replaceable for tests. What starts is a private copy of the file's
// bytes as they were checked against the payload's digest (shell::copy_payload_file).
using PresentMonLocator = std::function<std::expected<std::string, std::string>()>;
std::expected<std::string, std::string> default_presentmon_program();
void set_presentmon_locator(PresentMonLocator locator);

// Starts the monitor unless it runs: PresentMon from the hardware payload with its two readers
// (status "ok", fresh windows) or the failure's text as status; then a recording when the
// settings ask for one, and the ticker. Reports nothing. Thread-safe.
void start_presentmon();

}  // namespace quorvant::perf
