// PresentMon.exe: the frame-capture tool's stand-in. It takes exactly the program's command line,
// refuses to run unelevated as PresentMon does, and plays the machine root's scenario as CSV on
// standard output (scenario.h).
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>

#include "platform/machine.h"
#include "scenario.h"

namespace {

// The match is by position, so the order here is part of the check. With thirteen entries, argc
// has to be 14, as argv[0] holds the program name.
constexpr std::string_view EXPECTED[] = {
    "--output_stdout", "--no_console_stats", "--stop_existing_session", "--session_name", "QuorvantFPS",
    "--v2_metrics",    "--no_track_input",   "--exclude",               "dwm.exe",        "--exclude",
    "Quorvant.exe",    "--exclude",          "msedgewebview2.exe"};

// The count is compared first, which keeps both argv[i] and EXPECTED[i - 1] in range. The text
// comparison is case-sensitive.
bool arguments_expected(int argc, char** argv) {
  if (argc != static_cast<int>(std::size(EXPECTED)) + 1) return false;
  for (int i = 1; i < argc; ++i)
    if (argv[i] != EXPECTED[i - 1]) return false;
  return true;
}

void err_line(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

[[noreturn]] void wait_forever() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

class Output {
 public:
  // A null scenario means plain LF line ends and no blank lines; line() and row() both test for
  // it.
  explicit Output(const presentmon::Scenario* s) : s_(s) {}
  void line(const std::string& text) {
    if (s_ && s_->blank_lines) std::fputs(s_->crlf ? "\r\n" : "\n", stdout);
    std::fputs(text.c_str(), stdout);
    std::fputs(s_ && s_->crlf ? "\r\n" : "\n", stdout);
    // Standard output is fully buffered when it goes to a pipe, so without this flush a reader
    // would get the rows in late bursts.
    std::fflush(stdout);
  }
  // Only frame rows get the surrounding blanks; the banner, header and junk go straight through
  // line().
  void row(const std::string& text) { line(s_ && s_->blank_lines ? "  " + text + " \t" : text); }

 private:
  const presentmon::Scenario* s_;
};

int play(const presentmon::Scenario& s) {
  for (const std::string& line : s.stderr_lines) err_line(line);
  Output out(&s);
  for (const std::string& line : s.banner) out.line(line);
  // "none" has to be caught here, because header_line gives "" for it and line() would still print
  // a line end.
  if (s.header != "none") out.line(presentmon::header_line(s.header));
  for (const std::string& line : s.junk) out.line(line);
  presentmon::FrameClock clock(s.processes);
  auto start = std::chrono::steady_clock::now();
  std::uint64_t rows = 0;
  // A limit of 0 ends the loop before the first frame.
  while (!s.exit_after_rows || rows < *s.exit_after_rows) {
    auto frame = clock.next();
    if (!frame) break;
    // Each wait is measured from the common start, so the time spent printing does not add up.
    // With a time scale of 0.1, a frame at 500 ms appears 50 ms after the start.
    std::this_thread::sleep_until(start + std::chrono::duration<double, std::milli>(frame->at_ms * s.time_scale));
    const presentmon::Process& p = s.processes[frame->process];
    out.row(presentmon::frame_row(s.header, p.app, p.pid, *frame));
    ++rows;
  }
  // Having a limit is enough to exit here, even when the processes ran out of frames before
  // reaching it.
  if (s.exit_after_rows) return s.exit_code;
  wait_forever();
}

}  // namespace

int main(int argc, char** argv) {
  if (!arguments_expected(argc, argv)) {
    err_line("error: unexpected command line");
    return 2;
  }
  if (!quorvant::platform::process_elevated()) {
    err_line("error: failed to start trace session: access denied.");
    err_line("       PresentMon requires either administrative privileges or to be run by a user in the");
    err_line("       Performance Log Users user group.");
    return 7;
  }
  std::string error;
  auto scenario = presentmon::load_scenario(quorvant::platform::machine_root(), error);
  // A missing script and a bad one both give an empty optional; only the error text tells them
  // apart, so it is tested first.
  if (!error.empty()) {
    err_line("error: " + error);
    return 3;
  }
  if (scenario) return play(*scenario);
  Output(nullptr).line(presentmon::header_line("v2"));
  wait_forever();
}
