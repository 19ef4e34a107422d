#include "platform/process.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <mutex>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <vector>
#include <unistd.h>

#include "core/command_line.h"
#include "core/json.h"
#include "core/path_text.h"
#include "core/text.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/machine.h"
#include "platform/posix/fd_write.h"
#include "platform/stand_in_tools.h"

extern char** environ;

namespace fs = std::filesystem;

namespace quorvant::platform {
namespace {

std::string winsim_path() {
  if (const char* w = std::getenv("QUORVANT_WINSIM"); w && *w) return w;
  if (auto exe = current_exe_path()) {
    fs::path beside = fs::path(*exe).parent_path() / "winsim";
    std::error_code ec;
    if (fs::exists(beside, ec)) return beside.string();
  }
  return QUORVANT_WINSIM_BUILD_PATH;
}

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

bool is_windows_executable(const std::string& host_file) {
  int fd = ::open(host_file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char magic[2] = {};
  bool pe = ::read(fd, magic, 2) == 2 && magic[0] == 'M' && magic[1] == 'Z';
  ::close(fd);
  return pe;
}

// Where a stand-in child writes its whole 32-bit exit code.
std::string new_exit_code_file() {
  static std::atomic<unsigned> counter{0};
  fs::path codes = machine_root() / "exit-codes";
  std::error_code ec;
  fs::create_directories(codes, ec);
  return (codes / (std::to_string(::getpid()) + "-" + std::to_string(++counter))).string();
}

int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 1;  // ended by a signal, as a terminated Windows process ends with 1
}

struct Fds {
  int child = -1;
  int parent = -1;
  bool borrowed = false;  // the caller's handle: not closed here
};

std::expected<Fds, std::string> make_stdio(Stdio mode, bool child_reads, int handle) {
  if (mode == Stdio::inherit) return Fds{};
  if (mode == Stdio::handle) {
    if (handle < 0) return std::unexpected(system_error_text(EBADF));
    return Fds{handle, -1, true};
  }
  if (mode == Stdio::null) {
    int fd = ::open("/dev/null", (child_reads ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
    if (fd < 0) return std::unexpected(system_error_text(errno));
    return Fds{fd, -1};
  }
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return std::unexpected(system_error_text(errno));
  return child_reads ? Fds{p[0], p[1]} : Fds{p[1], p[0]};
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

Pipe& Pipe::operator=(Pipe&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Pipe::~Pipe() { close(); }

void Pipe::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::expected<size_t, std::string> Pipe::read(char* buffer, size_t size) {
  for (;;) {
    ssize_t n = ::read(fd_, buffer, size);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return std::unexpected(system_error_text(errno));
  }
}

std::expected<void, std::string> Pipe::write(std::string_view bytes) {
  // A write to a pipe whose reader has gone must fail with an error, as on Windows, not end the
  // program with SIGPIPE. Children get the default disposition back before exec.
  static const bool sigpipe_ignored = (::signal(SIGPIPE, SIG_IGN), true);
  (void)sigpipe_ignored;
  if (int e = posix::write_all(fd_, bytes); e != 0) return std::unexpected(system_error_text(e));
  return {};
}

bool Pipe::wait_readable(std::chrono::milliseconds timeout) {
  pollfd p{fd_, POLLIN, 0};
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
  for (;;) {
    if (size_t nl = buffer_.find('\n'); nl != std::string::npos) {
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
    buffer_.append(chunk, *n);
  }
}

// ---- Process ----

Process::Process(Process&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)),
      pidfd_(std::exchange(o.pidfd_, -1)),
      exit_code_(o.exit_code_),
      exit_code_file_(std::move(o.exit_code_file_)),
      in_(std::move(o.in_)),
      out_(std::move(o.out_)),
      err_(std::move(o.err_)) {}

Process& Process::operator=(Process&& o) noexcept {
  if (this != &o) {
    release();
    pid_ = std::exchange(o.pid_, -1);
    pidfd_ = std::exchange(o.pidfd_, -1);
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
  if (pidfd_ >= 0) ::close(pidfd_);
  pidfd_ = -1;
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
    if (pidfd_ >= 0) {
      pollfd p{pidfd_, POLLIN, 0};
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
    if (pidfd_ >= 0) {
      pollfd p{pidfd_, POLLIN, 0};
      ::poll(&p, 1, wait_ms);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min(wait_ms, 5)));
    }
  }
}

void Process::kill_tree() {
  if (pid_ > 0 && !exit_code_) kill_process_tree(pid_);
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
  return std::pair<Pipe, Pipe>(Pipe(fds[0]), Pipe(fds[1]));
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

std::expected<Process, std::string> spawn(const ChildCommand& command) {
  reap_orphans();
  std::string exe;
  std::vector<std::string> argv;
  std::string exit_code_file;
  if (auto tool = stand_in_tool(command.program)) {
    // A tool the machine lacks cannot start, as a missing program cannot on Windows.
    Json missing = machine_settings().value("missingTools", Json::array());
    for (const auto& name : missing)
      if (name.is_string() && core::iequals_ascii(name.get<std::string>(), stand_in_exe_name(*tool)))
        return std::unexpected(system_error_text(ENOENT));
    exe = winsim_path();
    argv = {exe, stand_in_exe_name(*tool), command.command_line};
    exit_code_file = new_exit_code_file();
  } else {
    std::string program = core::strip_verbatim_prefix(command.program);
    if (program.find_first_of("/\\") == std::string::npos && !core::is_windows_path(program)) {
      auto found = search_path(program);
      if (!found) return std::unexpected(system_error_text(ENOENT));
      exe = *found;
    } else {
      exe = host_path(program).string();
    }
    argv = command.command_line.empty() ? std::vector<std::string>{command.program}
                                        : core::split_command_line(command.command_line);
    // A Windows executable (the product's setup program) cannot run here: the stand-in
    // receives its start with the whole command line.
    if (is_windows_executable(exe)) {
      argv = {winsim_path(), exe, command.command_line};
      exe = argv[0];
      exit_code_file = new_exit_code_file();
    } else if (core::ascii_lower(exe).ends_with(".exe")) {
      // Our stand-ins for Windows programs report their whole 32-bit exit code as the tools do.
      exit_code_file = new_exit_code_file();
    }
  }
  for (const auto& a : argv)
    if (a.find('\0') != std::string::npos) return std::unexpected("аргумент командной строки содержит нулевой символ");
  if (::access(exe.c_str(), X_OK) != 0) {
    // Windows runs any ".exe" file; an unpacked program here has no execute bit until it is given one.
    int e = errno;
    std::error_code ec;
    bool windows_program = core::ascii_lower(exe).ends_with(".exe") && fs::is_regular_file(exe, ec);
    if (!windows_program || e != EACCES) return std::unexpected(system_error_text(e));
    fs::permissions(exe, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec, fs::perm_options::add, ec);
    if (ec || ::access(exe.c_str(), X_OK) != 0) return std::unexpected(system_error_text(EACCES));
  }

  // Environment: inherited, with the caller's additions and the machine root made explicit.
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view kv = *e;
    size_t eq = kv.find('=');
    if (eq != std::string_view::npos) env[std::string(kv.substr(0, eq))] = std::string(kv.substr(eq + 1));
  }
  env["QUORVANT_MACHINE"] = machine_root().string();
  for (const auto& [k, v] : command.options.env) env[k] = v;
  // Each stand-in child reports into a file of its own, whatever the caller's environment says.
  if (!exit_code_file.empty()) env["QUORVANT_EXIT_CODE_FILE"] = exit_code_file;
  // A stand-in program records whether Windows would have shown it a window.
  if (!exit_code_file.empty()) env["QUORVANT_SHOW_WINDOW"] = command.options.show_window ? "1" : "0";
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);

  std::vector<char*> c_argv, c_env;
  for (auto& a : argv) c_argv.push_back(a.data());
  c_argv.push_back(nullptr);
  for (auto& e : env_strings) c_env.push_back(e.data());
  c_env.push_back(nullptr);
  std::string cwd = command.options.working_dir.empty() ? std::string() : host_path(command.options.working_dir).string();

  auto in = make_stdio(command.options.in, true, command.options.in_handle);
  if (!in) return std::unexpected(in.error());
  auto out = make_stdio(command.options.out, false, command.options.out_handle);
  if (!out) return std::unexpected(out.error());
  auto err = make_stdio(command.options.err, false, command.options.err_handle);
  if (!err) return std::unexpected(err.error());
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(system_error_text(errno));

  pid_t pid = ::fork();
  if (pid < 0) return std::unexpected(system_error_text(errno));
  const bool own_group = command.options.new_process_group;
  if (pid == 0) {
    if (own_group) ::setpgid(0, 0);
    ::signal(SIGPIPE, SIG_DFL);
    // A caller's handle may itself be 0, 1 or 2 ("2>&1"): move such ones out of the way first,
    // so that setting one stream does not change what another is set to.
    int fds[3] = {in->child, out->child, err->child};
    for (int& fd : fds)
      if (fd >= 0 && fd < 3) fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    for (int target = 0; target < 3; ++target)
      if (fds[target] >= 0) ::dup2(fds[target], target);
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) {
      int e = errno;
      (void)!::write(report[1], &e, sizeof e);
      ::_exit(127);
    }
    ::execve(exe.c_str(), c_argv.data(), c_env.data());
    int e = errno;
    (void)!::write(report[1], &e, sizeof e);
    ::_exit(127);
  }
  ::close(report[1]);
  for (const Fds* f : {&*in, &*out, &*err})
    if (f->child >= 0 && !f->borrowed) ::close(f->child);
  int child_errno = 0;
  ssize_t got;
  while ((got = ::read(report[0], &child_errno, sizeof child_errno)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  Process proc;
  proc.pid_ = pid;
  proc.in_ = Pipe(in->parent);
  proc.out_ = Pipe(out->parent);
  proc.err_ = Pipe(err->parent);
  if (got == sizeof child_errno) {
    proc.wait();
    return std::unexpected(system_error_text(child_errno));
  }
  proc.pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  proc.exit_code_file_ = std::move(exit_code_file);
  return proc;
}

std::expected<CapturedOutput, std::string> run_captured(ChildCommand command) {
  command.options.out = Stdio::pipe;
  command.options.err = Stdio::pipe;
  auto proc = spawn(command);
  if (!proc) return std::unexpected(proc.error());
  CapturedOutput result{0, {}, {}};
  std::array<pollfd, 2> fds{pollfd{proc->stdout_pipe().fd(), POLLIN, 0}, pollfd{proc->stderr_pipe().fd(), POLLIN, 0}};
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
  result.exit_code = proc->wait();
  return result;
}

}  // namespace quorvant::platform
