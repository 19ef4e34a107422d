#include "platform/process.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <tuple>
#include <vector>
#include <unistd.h>

#include "core/path_text.h"
#include "core/text.h"
#include "core/try.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/machine.h"
#include "platform/posix/fd_write.h"
#include "platform/posix/unique_fd.h"
#include "platform/stand_in_tools.h"
#include "platform/winsim/child_launch.h"

extern char** environ;

namespace fs = std::filesystem;

namespace quorvant::platform {
namespace {

std::optional<std::string> search_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::string_view rest = path;
  while (!rest.empty()) {
    size_t colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    if (dir.empty()) continue;
    fs::path candidate = fs::path(dir) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return std::nullopt;
}

// The host program `program` names: a bare name is looked for along PATH, any other is mapped as a
// path. Error: the file-not-found text for a bare name found nowhere.
std::expected<std::string, std::string> find_host_program(const std::string& program) {
  if (program.find_first_of("/\\") == std::string::npos && !core::is_windows_path(program)) {
    auto found = search_path(program);
    if (!found) return std::unexpected(system_error_text(ENOENT));
    return *found;
  }
  return host_path(program).string();
}

int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 1;  // ended by a signal, as a terminated Windows process ends with 1
}

// One standard stream of a child: the descriptor the child gets and the parent's end of a pipe.
struct StdioEnd {
  int child = -1;             // -1: the child inherits ours
  posix::UniqueFd owned;      // `child` when it is ours to close (a pipe end, the null device)
  posix::UniqueFd parent;     // the parent's end of a pipe, or none
};

// The ends for stream mode `mode`; `child_reads` for standard input. Owns what it opens, so that
// a failure of a later stream closes the earlier ones. Error: the system's text.
std::expected<StdioEnd, std::string> open_stdio_end(Stdio mode, bool child_reads, int handle) {
  StdioEnd end;
  if (mode == Stdio::inherit) return end;
  if (mode == Stdio::handle) {
    if (handle < 0) return std::unexpected(system_error_text(EBADF));
    end.child = handle;  // the caller's: not closed here
    return end;
  }
  if (mode == Stdio::null) {
    end.owned = posix::open_fd("/dev/null", child_reads ? O_RDONLY : O_WRONLY);
    if (!end.owned) return std::unexpected(system_error_text(errno));
    end.child = end.owned.get();
    return end;
  }
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return std::unexpected(system_error_text(errno));
  end.owned.reset(child_reads ? p[0] : p[1]);
  end.parent.reset(child_reads ? p[1] : p[0]);
  end.child = end.owned.get();
  return end;
}

struct ChildStdio {
  StdioEnd in, out, err;
};

// The three streams `options` ask for. Error: the system's text, with nothing left open.
std::expected<ChildStdio, std::string> open_stdio(const SpawnOptions& options) {
  ChildStdio stdio;
  for (auto [end, mode, reads, handle] : {std::tuple{&stdio.in, options.in, true, options.in_handle},
                                          std::tuple{&stdio.out, options.out, false, options.out_handle},
                                          std::tuple{&stdio.err, options.err, false, options.err_handle}}) {
    *end = TRY(open_stdio_end(mode, reads, handle));
  }
  return stdio;
}

std::vector<int> children_of(int pid) {
  std::map<int, std::vector<int>> kids;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    auto stat = read_file("/proc/" + name + "/stat");
    if (!stat) continue;
    size_t close = stat->rfind(')');
    if (close == std::string::npos) continue;
    int ppid = 0;
    if (std::sscanf(stat->c_str() + close + 1, " %*c %d", &ppid) == 1) kids[ppid].push_back(std::stoi(name));
  }
  std::vector<int> out, todo{pid};
  while (!todo.empty()) {
    int p = todo.back();
    todo.pop_back();
    for (int k : kids[p]) {
      out.push_back(k);
      todo.push_back(k);
    }
  }
  return out;
}

// Children whose Process was dropped before they ended: reaped, without waiting, whenever a
// Process is dropped or a child is started, so none stays a zombie for long.
struct Orphan {
  int pid;
  std::string exit_code_file;
};
std::mutex orphans_lock;
std::vector<Orphan> orphans;  // under orphans_lock

void adopt_orphan(int pid, std::string exit_code_file) {
  std::lock_guard lock(orphans_lock);
  orphans.push_back({pid, std::move(exit_code_file)});
}

void reap_orphans() {
  std::lock_guard lock(orphans_lock);
  std::erase_if(orphans, [](const Orphan& o) {
    int st;
    pid_t r = ::waitpid(o.pid, &st, WNOHANG);
    if (r == 0 || (r < 0 && errno == EINTR)) return false;
    if (!o.exit_code_file.empty()) ::unlink(o.exit_code_file.c_str());
    return true;  // ended, or no longer ours to wait for
  });
}

}  // namespace

bool is_windows_tool(std::string_view program) { return stand_in_tool(program).has_value(); }

// ---- Pipe ----

std::expected<size_t, std::string> Pipe::read(char* buffer, size_t size) {
  for (;;) {
    ssize_t n = ::read(fd_.get(), buffer, size);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return std::unexpected(system_error_text(errno));
  }
}

std::expected<void, std::string> Pipe::write(std::string_view bytes) {
  // A write to a pipe whose reader has gone must fail with an error, as on Windows, not end the
  // program with SIGPIPE. Children get the default disposition back before exec.
  static const bool sigpipe_ignored = (::signal(SIGPIPE, SIG_IGN), true);
  (void)sigpipe_ignored;
  return posix::write_whole(fd_.get(), bytes);
}

bool Pipe::wait_readable(std::chrono::milliseconds timeout) {
  pollfd p{fd_.get(), POLLIN, 0};
  for (;;) {
    int r = ::poll(&p, 1, static_cast<int>(timeout.count()));
    if (r < 0 && errno == EINTR) continue;
    return r > 0;
  }
}

// ---- LineReader ----

std::optional<std::string> LineReader::next(std::optional<std::chrono::milliseconds> timeout) {
  timed_out_ = false;
  auto deadline = timeout ? std::chrono::steady_clock::now() + *timeout : std::chrono::steady_clock::time_point::max();
  size_t searched = 0;  // the front of buffer_ known to hold no "\n": a long line is searched once
  for (;;) {
    if (size_t nl = buffer_.find('\n', searched); nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    if (eof_) {
      if (buffer_.empty()) return std::nullopt;
      return std::exchange(buffer_, {});
    }
    if (timeout) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() < 0 || !pipe_.wait_readable(left)) {
        timed_out_ = true;
        return std::nullopt;
      }
    }
    char chunk[4096];
    auto n = pipe_.read(chunk, sizeof chunk);
    if (!n || *n == 0) {
      eof_ = true;
      continue;
    }
    searched = buffer_.size();
    buffer_.append(chunk, *n);
  }
}

// ---- Process ----

Process::Process(Process&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)),
      pidfd_(std::move(o.pidfd_)),
      exit_code_(o.exit_code_),
      exit_code_file_(std::move(o.exit_code_file_)),
      in_(std::move(o.in_)),
      out_(std::move(o.out_)),
      err_(std::move(o.err_)) {}

Process& Process::operator=(Process&& o) noexcept {
  if (this != &o) {
    release();
    pid_ = std::exchange(o.pid_, -1);
    pidfd_ = std::move(o.pidfd_);
    exit_code_ = std::exchange(o.exit_code_, std::nullopt);
    exit_code_file_ = std::exchange(o.exit_code_file_, {});
    in_ = std::move(o.in_);
    out_ = std::move(o.out_);
    err_ = std::move(o.err_);
  }
  return *this;
}

Process::~Process() { release(); }

void Process::release() {
  pidfd_.reset();
  if (pid_ > 0 && !exit_code_) adopt_orphan(pid_, exit_code_file_);
  reap_orphans();
  pid_ = -1;
}

int Process::finish(int status) {
  int code = decode_status(status);
  if (exit_code_file_.empty()) return code;
  if (auto text = read_file(exit_code_file_); text && !text->empty()) {
    char* end = nullptr;
    long full = std::strtol(text->c_str(), &end, 10);
    if (*end == '\0' || *end == '\n') code = static_cast<int>(full);
  }
  ::unlink(exit_code_file_.c_str());
  return code;
}

int Process::wait() {
  if (exit_code_) return *exit_code_;
  int st = 0;
  while (::waitpid(pid_, &st, 0) < 0) {
    if (errno != EINTR) {
      exit_code_ = 1;
      return 1;
    }
  }
  exit_code_ = finish(st);
  return *exit_code_;
}

std::optional<int> Process::wait_for(std::chrono::milliseconds timeout) {
  if (exit_code_) return exit_code_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      exit_code_ = finish(st);
      return exit_code_;
    }
    if (r < 0 && errno != EINTR) {
      exit_code_ = 1;
      return exit_code_;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    if (pidfd_) {
      pollfd p{pidfd_.get(), POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(left.count()));
    } else {
      std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(5)));
    }
  }
}

bool Process::wait_exit_unreaped(std::optional<std::chrono::milliseconds> timeout) const {
  if (exit_code_) return true;
  auto deadline = timeout ? std::chrono::steady_clock::now() + *timeout : std::chrono::steady_clock::time_point::max();
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT | WNOHANG) == 0) {
      if (info.si_pid == pid_) return true;
    } else if (errno != EINTR) {
      return true;  // nothing left to wait for
    }
    int wait_ms = 100;
    if (timeout) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      wait_ms = static_cast<int>(std::min<long long>(left.count(), 100));
    }
    if (pidfd_) {
      pollfd p{pidfd_.get(), POLLIN, 0};
      ::poll(&p, 1, wait_ms);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min(wait_ms, 5)));
    }
  }
}

void Process::kill_tree() {
  if (pid_ > 0 && !exit_code_) kill_process_tree(pid_);
}

void Process::kill_group() {
  if (pid_ > 0 && !exit_code_) kill_process_group(pid_);
}

bool kill_process_group(int pid) {
  if (pid <= 0) return false;
  // Only a group the process leads: one whose leader has gone may live on under the same id.
  if (::getpgid(pid) == pid) ::kill(-pid, SIGKILL);
  return ::kill(pid, SIGKILL) == 0;
}

bool kill_process_tree(int pid) {
  if (pid <= 0) return false;
  std::vector<int> tree = children_of(pid);
  bool ok = ::kill(pid, SIGKILL) == 0;
  ::kill(-pid, SIGKILL);  // the child's own process group
  for (int p : tree) ::kill(p, SIGKILL);
  return ok;
}

int current_pid() { return static_cast<int>(::getpid()); }

std::expected<std::pair<Pipe, Pipe>, std::string> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(system_error_text(errno));
  return std::pair<Pipe, Pipe>(Pipe(UniqueFd(fds[0])), Pipe(UniqueFd(fds[1])));
}

bool process_running(int pid) {
  if (pid <= 0) return false;
  auto stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return false;
  size_t close = stat->rfind(')');
  if (close == std::string::npos || close + 2 >= stat->size()) return false;
  char state = (*stat)[close + 2];
  return state != 'Z' && state != 'X';
}

namespace {

// What is executed for `command`: the stand-in for a Windows tool, else the host file it names.
// Error: the system's text (the file-not-found text for a program that is not there).
std::expected<ChildLaunch, std::string> plan_launch(const ChildCommand& command) {
  if (auto tool = stand_in_tool(command.program)) return launch_stand_in_tool(*tool, command.command_line);
  std::string exe = TRY(find_host_program(core::strip_verbatim_prefix(command.program)));
  return launch_host_file(exe, command.program, command.command_line);
}

// The child's environment as "NAME=value" strings: ours, with the machine root made explicit,
// completed for the child by add_child_environment.
std::vector<std::string> child_environment(const ChildCommand& command, const ChildLaunch& launch) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view kv = *e;
    size_t eq = kv.find('=');
    if (eq != std::string_view::npos) env[std::string(kv.substr(0, eq))] = std::string(kv.substr(eq + 1));
  }
  env["QUORVANT_MACHINE"] = machine_root().string();
  add_child_environment(launch, command.options.env, command.options.show_window, env);
  std::vector<std::string> out;
  for (const auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

std::vector<char*> c_strings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Starts `launch` with `env` in `cwd` ("" for ours) on `stdio`, whose child ends it closes, in its
// own process group when `own_group`. posix_spawn shares our memory with the child until it
// executes: a large parent's page tables are not copied, nor its pages faulted in again after.
// The child's id once it executes; the system's text when it could not.
std::expected<int, std::string> spawn_child(ChildLaunch& launch, std::vector<std::string>& env, const std::string& cwd,
                                            ChildStdio& stdio, bool own_group) {
  std::vector<char*> argv = c_strings(launch.argv), envp = c_strings(env);
  // A caller's handle may itself be 0, 1 or 2 ("2>&1"): the child gets such ones from a copy
  // above 2, so that setting one stream does not change what another is set to.
  std::array<int, 3> fds{stdio.in.child, stdio.out.child, stdio.err.child};
  std::array<posix::UniqueFd, 3> copies;
  for (size_t i = 0; i < fds.size(); ++i) {
    if (fds[i] < 0 || fds[i] >= 3) continue;
    copies[i].reset(::fcntl(fds[i], F_DUPFD_CLOEXEC, 3));
    if (copies[i].get() < 0) return std::unexpected(system_error_text(errno));
    fds[i] = copies[i].get();
  }
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (int e = ::posix_spawn_file_actions_init(&actions); e != 0) return std::unexpected(system_error_text(e));
  if (int e = ::posix_spawnattr_init(&attr); e != 0) {
    ::posix_spawn_file_actions_destroy(&actions);
    return std::unexpected(system_error_text(e));
  }
  int e = 0;
  for (int target = 0; target < 3 && e == 0; ++target)
    if (fds[target] >= 0) e = ::posix_spawn_file_actions_adddup2(&actions, fds[target], target);
  // The child keeps its three streams only: what a library or the runtime opened without
  // close-on-exec (a random source, a log) is not handed to every program we start.
  if (e == 0) e = ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (e == 0 && !cwd.empty()) e = ::posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  if (e == 0) e = ::posix_spawnattr_setsigdefault(&attr, &defaults);
  if (e == 0 && own_group) e = ::posix_spawnattr_setpgroup(&attr, 0);
  short flags = POSIX_SPAWN_SETSIGDEF | (own_group ? POSIX_SPAWN_SETPGROUP : 0);
  if (e == 0) e = ::posix_spawnattr_setflags(&attr, flags);
  pid_t pid = -1;
  if (e == 0) e = ::posix_spawn(&pid, launch.exe.c_str(), &actions, &attr, argv.data(), envp.data());
  ::posix_spawnattr_destroy(&attr);
  ::posix_spawn_file_actions_destroy(&actions);
  for (StdioEnd* end : {&stdio.in, &stdio.out, &stdio.err}) end->owned.reset();
  if (e != 0) return std::unexpected(system_error_text(e));
  return pid;
}

}  // namespace

std::expected<Process, std::string> spawn(const ChildCommand& command) {
  reap_orphans();
  ChildLaunch launch = TRY(plan_launch(command));
  for (const auto& a : launch.argv)
    if (a.find('\0') != std::string::npos) return std::unexpected("аргумент командной строки содержит нулевой символ");
  TRY(make_runnable(launch));
  std::vector<std::string> env = child_environment(command, launch);
  std::string cwd = command.options.working_dir.empty() ? std::string() : host_path(command.options.working_dir).string();
  ChildStdio stdio = TRY(open_stdio(command.options));
  int pid = TRY(spawn_child(launch, env, cwd, stdio, command.options.new_process_group));
  Process proc;
  proc.pid_ = pid;
  proc.in_ = Pipe(std::move(stdio.in.parent));
  proc.out_ = Pipe(std::move(stdio.out.parent));
  proc.err_ = Pipe(std::move(stdio.err.parent));
  proc.pidfd_.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  proc.exit_code_file_ = std::move(launch.exit_code_file);
  return proc;
}

std::expected<CapturedOutput, std::string> run_captured(ChildCommand command) {
  command.options.out = Stdio::pipe;
  command.options.err = Stdio::pipe;
  auto proc = TRY(spawn(command));
  CapturedOutput result{0, {}, {}};
  std::array<pollfd, 2> fds{pollfd{proc.stdout_pipe().fd(), POLLIN, 0}, pollfd{proc.stderr_pipe().fd(), POLLIN, 0}};
  std::array<std::string*, 2> sinks{&result.out, &result.err};
  int open = 2;
  char buf[65536];
  while (open > 0) {
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --open;
      }
    }
  }
  result.exit_code = proc.wait();
  return result;
}

}  // namespace quorvant::platform
