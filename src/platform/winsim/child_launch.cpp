#include "platform/winsim/child_launch.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "core/command_line.h"
#include "core/json.h"
#include "core/text.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/machine.h"
#include "platform/machine_paths.h"
#include "platform/machine_settings.h"
#include "platform/winsim/machine_document.h"
#include "platform/posix/unique_fd.h"

namespace fs = std::filesystem;

namespace quorvant::platform {
namespace {

// What CreateProcess answers for a file that is no Windows program (ERROR_BAD_EXE_FORMAT).
constexpr const char* NOT_A_PROGRAM = "%1 is not a valid Win32 application. (os error 193)";

std::string winsim_path() {
  if (const char* w = std::getenv("QUORVANT_WINSIM"); w && *w) return w;
  if (auto exe = current_exe_path()) {
    fs::path beside = fs::path(*exe).parent_path() / "winsim";
    std::error_code ec;
    if (fs::exists(beside, ec)) return beside.string();
  }
  return QUORVANT_WINSIM_BUILD_PATH;
}

bool is_windows_executable(const std::string& host_file) {
  posix::UniqueFd fd = posix::open_fd(host_file.c_str(), O_RDONLY);
  if (!fd) return false;
  char magic[2] = {};
  return ::read(fd.get(), magic, 2) == 2 && magic[0] == 'M' && magic[1] == 'Z';
}

bool names_exe(const std::string& file) { return core::ascii_lower(file).ends_with(".exe"); }

std::atomic<bool> machine_files_off_host{false};

bool lies_in_machine(const std::string& host_file) {
  auto real = reached_host_path(fs::absolute(host_file)), root = reached_host_path(fs::absolute(machine_root()));
  if (!real || !root) return true;  // unknown: taken as the machine's
  auto [end, rest] = std::mismatch(root->begin(), root->end(), real->begin(), real->end());
  return end == root->end();
}

// Where a stand-in child writes its whole 32-bit exit code.
std::string new_exit_code_file() {
  static std::atomic<unsigned> counter{0};
  fs::path codes = machine_root() / "exit-codes";
  std::error_code ec;
  fs::create_directories(codes, ec);
  return (codes / (std::to_string(::getpid()) + "-" + std::to_string(++counter))).string();
}

bool machine_lacks(StandInTool tool) {
  auto settings = machine_settings();
  for (const std::string& name : settings->missing_tools)
    if (core::iequals_ascii(name, stand_in_exe_name(tool))) return true;
  return false;
}

}  // namespace

void run_start_races(std::string_view moment) {
  Json races = read_machine_document("start-races.json", [] { return Json::array(); });
  if (!races.is_array()) return;
  for (const Json& race : races)
    if (race.is_object() && race.value("at", "start") == moment)
      (void)rename_path(race.value("with", ""), race.value("replace", ""));
}

std::expected<ChildLaunch, std::string> launch_stand_in_tool(StandInTool tool, const std::string& command_line) {
  run_start_races();
  if (machine_lacks(tool)) return std::unexpected(system_error_text(ENOENT));
  std::string exe = winsim_path();
  return ChildLaunch{exe, {exe, stand_in_exe_name(tool), command_line}, new_exit_code_file()};
}

std::expected<ChildLaunch, std::string> launch_host_file(const std::string& exe, const std::string& program,
                                                         const std::string& command_line) {
  run_start_races();
  if (is_windows_executable(exe)) {
    std::string winsim = winsim_path();
    return ChildLaunch{winsim, {winsim, exe, command_line}, new_exit_code_file()};
  }
  // What a script could have written (a file of the machine or of a folder the program lends) is
  // no host program; the program's own executable, which Windows would start, is one.
  if (machine_files_off_host && (lies_in_machine(exe) || lent_place(exe) == LentPlace::folder))
    return std::unexpected(NOT_A_PROGRAM);
  ChildLaunch launch{exe, command_line.empty() ? std::vector<std::string>{program} : core::split_command_line(command_line),
                     ""};
  if (names_exe(exe)) launch.exit_code_file = new_exit_code_file();
  return launch;
}

void keep_machine_files_off_host() { machine_files_off_host = true; }

std::expected<void, std::string> make_runnable(const ChildLaunch& launch) {
  const std::string& exe = launch.exe;
  if (::access(exe.c_str(), X_OK) == 0) return {};
  int e = errno;
  std::error_code ec;
  bool windows_program = names_exe(exe) && fs::is_regular_file(exe, ec);
  if (!windows_program || e != EACCES) return std::unexpected(system_error_text(e));
  fs::permissions(exe, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec, fs::perm_options::add, ec);
  if (ec || ::access(exe.c_str(), X_OK) != 0) return std::unexpected(system_error_text(EACCES));
  return {};
}

void add_child_environment(const ChildLaunch& launch, const std::vector<std::pair<std::string, std::string>>& additions,
                           bool show_window, std::map<std::string, std::string>& env) {
  if (launch.exit_code_file.empty()) {
    for (const auto& [name, value] : additions) env[name] = value;
    env.erase(WINDOWS_ENVIRONMENT_VARIABLE);
    return;
  }
  auto windows = windows_environment();
  for (const auto& [name, value] : additions) {
    std::erase_if(windows, [&](const auto& variable) { return core::iequals_ascii(variable.first, name); });
    if (!value.empty()) windows.emplace_back(name, value);
    if (name.starts_with("QUORVANT_")) env[name] = value;
  }
  env[WINDOWS_ENVIRONMENT_VARIABLE] = windows_environment_text(windows);
  // Each stand-in child reports into a file of its own, whatever the caller's environment says.
  env["QUORVANT_EXIT_CODE_FILE"] = launch.exit_code_file;
  env["QUORVANT_SHOW_WINDOW"] = show_window ? "1" : "0";
  // The machine and the host folders lent to it pass on as this process has them: a script that
  // sets these variables cannot move its children's machine root or widen what they may touch.
  env["QUORVANT_MACHINE"] = machine_root().string();
  env["QUORVANT_LENT_PATHS"] = lent_host_paths_text();
}

void report_exit_code(std::int32_t code) {
  if (code >= 0 && code <= 0xff) return;
  if (const char* file = std::getenv("QUORVANT_EXIT_CODE_FILE"); file && *file)
    (void)write_file(file, std::to_string(code));
}

}  // namespace quorvant::platform
