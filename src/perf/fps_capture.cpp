/*
 * Runs PresentMon and turns its output into recent frame times per process. start_presentmon
 * launches it through start_capture, and two background readers drain its pipes: one parses CSV
 * lines into the shared frame windows, the other turns error text into a status. Each start has
 * its own number, which the readers carry so that a leftover reader cannot add frames to a newer
 * start. Child, windows and status in FpsState each have their own mutex.
 */
#include "perf/fps_capture.h"

#include <charconv>
#include <cmath>
#include <mutex>
#include <vector>

#include "core/command_line.h"
#include "core/line_buffer.h"
#include "core/path_text.h"
#include "core/text.h"
#include "core/try.h"
#include "perf/fps.h"
#include "perf/fps_recording.h"
#include "perf/fps_snapshot.h"
#include "perf/fps_state.h"
#include "perf/timing.h"
#include "platform/clock.h"
#include "shell/background.h"
#include "shell/payloads.h"

namespace quorvant::perf {
namespace {

constexpr std::size_t READ_BUFFER = 8192;
constexpr auto WINDOW_AGE = std::chrono::seconds(10);

// Empty fields are kept, so positions match the header: "a,,b" gives three fields. The views point
// into the line, which must outlive them.
std::vector<std::string_view> split_commas(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t from = 0;
  for (;;) {
    std::size_t comma = line.find(',', from);
    fields.push_back(line.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from));
    if (comma == std::string_view::npos) return fields;
    from = comma + 1;
  }
}

std::optional<std::size_t> column(const std::vector<std::string_view>& fields, std::string_view name) {
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (core::iequals_ascii(fields[i], name)) return i;
  return std::nullopt;
}

std::optional<double> frame_ms(std::string_view text) {
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  // Written as negated comparisons so that NaN, which from_chars accepts, is refused too. Both
  // bounds are exclusive.
  if (!(value > 0) || !(value < 5000)) return std::nullopt;
  return value;
}

std::optional<std::uint32_t> process_id(std::string_view text) {
  // One plus sign is allowed and a digit must follow: "+1234" gives 1234 and "++1" gives nothing.
  // A value above 4294967295 fails in from_chars.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Adds one frame of start `start`; false when the windows are gone or belong to a newer start.
bool push_frame(const FrameLine& frame, platform::MonoTime now, std::uint64_t start) {
  FpsState& s = fps_state();
  std::lock_guard lock(s.windows_mutex);
  // Tested under the same lock as the insertion, so fps_shutdown cannot drop the windows in
  // between.
  if (!s.windows || s.start.load() != start) return false;
  add_frame(*s.windows, frame, now);
  return true;
}

std::string presentmon_command_line(const std::string& program) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), PRESENTMON_ARGUMENTS.begin(), PRESENTMON_ARGUMENTS.end());
  return core::build_command_line(argv).value_or(program);
}

std::mutex locator_mutex;
PresentMonLocator locator = default_presentmon_program;

// PresentMon started with its readers, or the status text of the failure.
std::expected<void, std::string> start_capture(std::uint64_t start) {
  PresentMonLocator locate;
  {
    std::lock_guard lock(locator_mutex);
    // Copied under the lock and called outside it, so a slow locator does not block
    // set_presentmon_locator.
    locate = locator;
  }
  // The payload folder is writable without elevation: what runs is a copy of the bytes checked.
  auto copy = shell::copy_payload_file(TRY(locate()));
  if (!copy) return std::unexpected("PresentMon не запустился: " + copy.error());
  const std::string& program = copy->path;
  platform::SpawnOptions options;
  options.in = platform::Stdio::null;
  options.out = platform::Stdio::pipe;
  options.err = platform::Stdio::pipe;
  auto child = platform::spawn({program, presentmon_command_line(program), options});
  if (!child) return std::unexpected("PresentMon не запустился: " + child.error());
  // The pipes leave the child before it is stored, so the readers own them and fps_shutdown can
  // reset the child while they still read.
  platform::Pipe out = std::move(child->stdout_pipe());
  platform::Pipe err = std::move(child->stderr_pipe());
  FpsState& s = fps_state();
  {
    std::lock_guard lock(s.child_mutex);
    s.child = std::move(*child);
    // The files are kept beside the child that runs from them; fps_shutdown ends the child before
    // it releases them.
    s.child_program = std::move(copy->files);
  }
  // Set before the readers start; later, "ok" could overwrite an error the error reader had
  // already reported.
  set_presentmon_status(start, "ok");
  {
    std::lock_guard lock(s.windows_mutex);
    // Must also precede the readers: push_frame returns false without windows, and the frame
    // reader would end at its first frame.
    s.windows.emplace();
  }
  // Standard error needs its own reader, because a pipe that nobody empties fills up and blocks
  // PresentMon at its next write.
  shell::start_background("fps-presentmon-errors", [start, pipe = std::move(err)](std::stop_token) mutable {
    presentmon_error_reader(std::move(pipe), start);
  });
  shell::start_background("fps-presentmon-reader", [start, pipe = std::move(out)](std::stop_token) mutable {
    presentmon_reader(std::move(pipe), start);
  });
  return {};
}

}  // namespace

std::expected<std::string, std::string> default_presentmon_program() {
  const std::string folder = TRY(shell::ensure_hw_payload());
  return core::join_path(core::join_path(folder, "PresentMon"), "PresentMon.exe");
}

void set_presentmon_locator(PresentMonLocator replacement) {
  std::lock_guard lock(locator_mutex);
  locator = std::move(replacement);
}

// The first frame of a process id fixes the application name; later frames only add times. Old
// frames are trimmed only for the process that just presented, and one exactly 10 seconds old
// stays.
void add_frame(FrameWindows& windows, const FrameLine& frame, platform::MonoTime now) {
  ProcessFrames& p = windows.try_emplace(frame.pid, ProcessFrames{frame.app, {}}).first->second;
  p.frames.push_back({now, frame.ms});
  while (!p.frames.empty() && now - p.frames.front().at > WINDOW_AGE) p.frames.pop_front();
}

// Until a header with the needed columns is found, each line is tried as one and yields nothing,
// so leading text is skipped. The header "Application,ProcessID,FrameTime" sets positions 0, 1 and
// 2; then "game.exe,4321,16.67" gives process 4321 with 16.67 ms. A malformed row yields nothing
// and the next is still read.
std::optional<FrameLine> FrameCsv::feed(std::string_view raw) {
  std::string line = core::trim_unicode(raw);
  std::vector<std::string_view> fields = split_commas(line);
  if (!columns_) {
    auto app = column(fields, "Application");
    auto pid = column(fields, "ProcessID");
    auto ms = column(fields, "FrameTime");
    if (!ms) ms = column(fields, "MsBetweenPresents");
    if (app && pid && ms) columns_ = Columns{*app, *pid, *ms};
    return std::nullopt;
  }
  if (columns_->ms >= fields.size()) return std::nullopt;
  auto ms = frame_ms(fields[columns_->ms]);
  if (!ms || columns_->app >= fields.size() || columns_->pid >= fields.size()) return std::nullopt;
  auto pid = process_id(fields[columns_->pid]);
  if (!pid) return std::nullopt;
  return FrameLine{*pid, std::string(fields[columns_->app]), *ms};
}

void for_each_pipe_line(platform::Pipe& pipe, const std::function<bool(std::string_view)>& line) {
  core::LineBuffer lines;
  // A line that is not valid UTF-8 ends the reading, just as a false from the callback does.
  auto deliver = [&](std::string_view bytes) { return core::is_valid_utf8(bytes) && line(bytes); };
  std::vector<char> buffer(READ_BUFFER);
  bool more = true;
  while (more) {
    auto n = pipe.read(buffer.data(), buffer.size());
    if (!n || *n == 0) break;
    lines.append(std::string_view(buffer.data(), *n));
    for (auto next = lines.next_line(); more && next; next = lines.next_line()) more = deliver(*next);
  }
  // Text after the last line break counts as a line too, unless the reading was already ended by a
  // refusal.
  if (auto last = lines.last_line(); more && last) deliver(*last);
  pipe.close();
}

void presentmon_reader(platform::Pipe pipe, std::uint64_t start) {
  std::shared_ptr<platform::Clock> clock = perf_clock();
  FrameCsv csv;
  for_each_pipe_line(pipe, [&](std::string_view line) {
    auto frame = csv.feed(line);
    return !frame || push_frame(*frame, clock->now(), start);  // stopped or restarted: the reading ends
  });
  FpsState& s = fps_state();
  std::lock_guard lock(s.status_mutex);
  // Only an unexpected end is reported: fps_shutdown clears running before it ends the child, a
  // newer start has another number, and a status other than "ok" already says what went wrong.
  if (s.start.load() == start && s.running.load() && s.status == "ok") s.status = PRESENTMON_STOPPED_MESSAGE;
}

void presentmon_error_reader(platform::Pipe pipe, std::uint64_t start) {
  std::string collected;
  bool collecting = false;
  for_each_pipe_line(pipe, [&](std::string_view line) {
    // Collecting begins at the first line that starts with lower-case "error" and then takes every
    // later line, joined by spaces. The status is set only once the pipe ends, so "error: access
    // denied" becomes the rights message.
    if (!collecting && line.size() >= 5 && line.starts_with("error")) collecting = true;
    if (collecting) collected += core::trim_unicode(line) + " ";
    return true;
  });
  if (collected.empty()) return;
  bool rights = collected.find("access denied") != std::string::npos ||
                collected.find("administrative") != std::string::npos;
  set_presentmon_status(start, rights ? std::string(PRESENTMON_RIGHTS_MESSAGE) : core::trim_unicode(collected));
}

void start_presentmon() {
  FpsState& s = fps_state();
  // The exchange lets one caller through; a call while the monitor runs changes nothing.
  if (s.running.exchange(true)) return;
  std::uint64_t start = s.start.fetch_add(1) + 1;
  // A failed capture only sets the status: running stays true, and the recording and ticker still
  // start.
  if (auto started = start_capture(start); !started) set_presentmon_status(start, started.error());
  if (load_fps_config().csv) open_fps_recording();
  shell::start_background("fps-ticker", [start](std::stop_token) { fps_ticker(start); });
}

}  // namespace quorvant::perf
