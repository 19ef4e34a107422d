// Child processes with Windows command lines. `program` is what CreateProcess would be given;
// the names of Windows tools (cmd.exe, reg.exe, powershell.exe, ...) run the Windows stand-in,
// which receives `command_line` unchanged, and so does a Windows executable (a file starting
// with "MZ", such as the setup program). Other programs get it split by the Windows rules.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/unique_fd.h"

namespace quorvant::platform {

// `handle`: the descriptor given in SpawnOptions (a FileHandle's or a Pipe's), which the caller keeps.
enum class Stdio { inherit, null, pipe, handle };

struct SpawnOptions {
  Stdio in = Stdio::null;
  Stdio out = Stdio::null;
  Stdio err = Stdio::null;
  // Windows would open a console or window; here it marks intent (stand-ins: QUORVANT_SHOW_WINDOW).
  bool show_window = false;
  // The child leads a process group of its own (CREATE_NEW_PROCESS_GROUP); false keeps it in ours.
  bool new_process_group = true;
  std::string working_dir;  // empty: inherit
  std::vector<std::pair<std::string, std::string>> env;  // added to (or replacing in) the inherited environment
  // The descriptors for the streams set to Stdio::handle.
  int in_handle = -1;
  int out_handle = -1;
  int err_handle = -1;
};

// A prepared, not yet started child: what spawn takes.
struct ChildCommand {
  std::string program;
  std::string command_line;
  SpawnOptions options;
};

// One end of a pipe to or from a child.
class Pipe {
 public:
  Pipe() = default;
  explicit Pipe(UniqueFd fd) : fd_(std::move(fd)) {}

  bool is_open() const { return static_cast<bool>(fd_); }
  // Reads up to `size` bytes; 0 at end of stream. Error: the system's text.
  std::expected<size_t, std::string> read(char* buffer, size_t size);
  // Writes all of `bytes`, continuing after short and interrupted writes. Error: the system's text
  // (the bytes before the failed write may have been written).
  std::expected<void, std::string> write(std::string_view bytes);
  // True when a read would not block (data or end of stream) within `timeout`.
  bool wait_readable(std::chrono::milliseconds timeout);
  void close() { fd_.reset(); }
  int fd() const { return fd_.get(); }

 private:
  UniqueFd fd_;
};

// Reads lines ending in "\n" (a "\r" before it is removed) from a pipe.
class LineReader {
 public:
  explicit LineReader(Pipe& pipe) : pipe_(pipe) {}
  // The next line; nullopt at end of stream, or when nothing complete arrived within `timeout`
  // (then `timed_out()` is true).
  std::optional<std::string> next(std::optional<std::chrono::milliseconds> timeout = std::nullopt);
  bool timed_out() const { return timed_out_; }

 private:
  Pipe& pipe_;
  std::string buffer_;
  bool eof_ = false;
  bool timed_out_ = false;
};

class Process {
 public:
  Process() = default;
  Process(Process&&) noexcept;
  Process& operator=(Process&&) noexcept;
  // Neither waits nor kills: a dropped child runs on, as on Windows, and is reaped without waiting
  // once it has ended (at a later drop or spawn).
  ~Process();

  int pid() const { return pid_; }
  Pipe& stdin_pipe() { return in_; }
  Pipe& stdout_pipe() { return out_; }
  Pipe& stderr_pipe() { return err_; }

  // Waits for the end and returns the exit code (a child ended by a signal counts as 1).
  int wait();
  // The exit code if the child ended within `timeout`.
  std::optional<int> wait_for(std::chrono::milliseconds timeout);
  // Waits until the child has ended without reaping it, so its id stays reserved (no reuse)
  // until wait() or wait_for() reaps it; true when it ended within `timeout` (none: no limit).
  // May run on one thread while another reads pid() or kills the tree; not beside wait().
  bool wait_exit_unreaped(std::optional<std::chrono::milliseconds> timeout = std::nullopt) const;
  // Ends the child and every process it started.
  void kill_tree();
  // Ends the child and every process in its process group (a job, on Windows) at once, with no
  // search of the process table before it: for a child that must be gone by a deadline.
  // Descendants that left the group are not reached (kill_tree reaches them).
  void kill_group();

 private:
  friend std::expected<Process, std::string> spawn(const ChildCommand&);
  // The exit status the child reported in full (Windows exit codes are 32 bits, a POSIX status
  // only 8): the stand-in tools write it into this file before they end.
  int finish(int status);
  // Closes the process handle; an unfinished child joins the orphans reaped later.
  void release();

  int pid_ = -1;
  UniqueFd pidfd_;  // none where the system has no process descriptors
  std::optional<int> exit_code_;
  std::string exit_code_file_;
  Pipe in_, out_, err_;
};

// Starts the child. A bare program name is looked for along PATH. As Windows runs any ".exe"
// file, a "*.exe" file without execute permission is given it first (a lasting change to that
// file; platform/winsim/child_launch.h). Error: the system's text (for a missing program, the
// file-not-found text); a failed start leaves no descriptor or child behind. The child inherits its
// three standard streams and no other descriptor of ours, whether opened close-on-exec or not.
std::expected<Process, std::string> spawn(const ChildCommand& command);

struct CapturedOutput {
  int exit_code;
  std::string out;
  std::string err;
};

// Runs the child to its end with stdout and stderr captured in full (stdin on the null device
// unless the options say otherwise).
std::expected<CapturedOutput, std::string> run_captured(ChildCommand command);

// Ends the process `pid` and its descendants (taskkill /T /F).
bool kill_process_tree(int pid);

// As Process::kill_group for the process `pid`: it, and the group it leads when it leads one (as
// spawn starts children). False when there is no process `pid`.
bool kill_process_group(int pid);

// The running process's id.
int current_pid();

// An anonymous pipe: its read end, then its write end. Error: the system's text.
std::expected<std::pair<Pipe, Pipe>, std::string> make_pipe();

// True while process `pid` exists and has not ended (an ended child not yet waited for counts
// as ended).
bool process_running(int pid);

// True when `program` names one of the Windows tools the stand-in provides.
bool is_windows_tool(std::string_view program);

}  // namespace quorvant::platform
