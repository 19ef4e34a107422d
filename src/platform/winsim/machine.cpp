/*
 * Finds the folder that holds the simulated machine, fills it with defaults when it has no
 * machine.json, and remembers it for the process. resolve_machine_root reads the environment anew
 * and raises a generation number, while machine_root answers from the remembered path and resolves
 * only when there is none. Caches of what lies under the root compare the generation to learn that
 * it was resolved again.
 */
#include "platform/machine.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "core/json.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/machine_settings.h"
#include "platform/winsim/default_programs.h"
#include "platform/winsim/machine_root_generation.h"
#include "platform/winsim/nvml_default.h"
#include "platform/winsim/physical_disks.h"

namespace fs = std::filesystem;

namespace quorvant::platform {
namespace {

const char* drive_type_name(DriveType type) {
  switch (type) {
    case DriveType::fixed: return "fixed";
    case DriveType::removable: return "removable";
    case DriveType::remote: return "remote";
    case DriveType::absent: break;
  }
  return "absent";
}

// machine.json of a new machine: the defaults of the keys a user of the stand-in edits most.
Json default_settings_file() {
  // Takes the values from a default MachineSettings, so the written file and the built-in defaults
  // cannot drift apart.
  MachineSettings defaults;
  Json drives = Json::object();
  for (const auto& [letter, drive] : defaults.drives) drives[letter] = {{"type", drive_type_name(drive.type)}};
  return Json{{"elevated", defaults.elevated},   {"elevationPrompt", defaults.elevation_prompt},
              {"documents", defaults.documents}, {"drives", drives},
              {"environment", defaults.environment}};
}

// Errors are ignored here, so a root that cannot be written still leaves the program running, on
// the defaults its readers fall back to.
void create_default_machine(const fs::path& root) {
  std::error_code ec;
  for (const char* dir : {"drives/C/Users/user/AppData/Local/Temp", "drives/C/Users/user/AppData/Roaming",
                          "drives/C/Users/user/Documents",
                          "drives/C/Users/Public", "drives/C/Program Files", "drives/C/Program Files (x86)",
                          "drives/C/ProgramData", "drives/C/Windows/System32", "drives/C/Users/user/Downloads",
                          "drives/E", "drives/F"})
    fs::create_directories(root / dir, ec);
  (void)write_file_atomic((root / "nvml.json").string(), core::to_pretty(default_nvml_state()) + "\n");
  create_default_programs(root);
  (void)write_file_atomic((root / std::string(DISKS_DOCUMENT)).string(), core::to_pretty(default_disk_document()) + "\n");
  // Written last, so a machine root with machine.json is complete.
  (void)write_file_atomic((root / "machine.json").string(), core::to_pretty(default_settings_file()) + "\n");
}

// Where the environment puts the machine root; creates nothing.
fs::path machine_root_from_environment() {
  if (const char* m = std::getenv("QUORVANT_MACHINE"); m && *m) return m;
  if (const char* l = std::getenv("LOCALAPPDATA"); l && *l && fs::path(l).is_absolute()) return fs::path(l) / "machine";
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x) return fs::path(x) / "quorvant" / "machine";
  if (const char* h = std::getenv("HOME"); h && *h) return fs::path(h) / ".local" / "share" / "quorvant" / "machine";
  return fs::temp_directory_path() / "quorvant-machine";
}

// The root resolve_machine_root found last, behind its own lock.
struct ResolvedRoot {
  std::mutex mutex;
  std::optional<fs::path> root;
  std::atomic<unsigned> generation{0};
};

// A function-local static is built on first use, so code that runs during static initialization
// can ask for the root too.
ResolvedRoot& resolved_root() {
  static ResolvedRoot resolved;
  return resolved;
}

}  // namespace

fs::path resolve_machine_root() {
  fs::path root = machine_root_from_environment();
  std::error_code ec;
  // machine.json is the mark of a finished root. If an earlier set-up stopped before writing it,
  // the defaults are written again over whatever is there.
  if (!fs::exists(root / "machine.json", ec)) create_default_machine(root);
  ResolvedRoot& resolved = resolved_root();
  std::lock_guard lock(resolved.mutex);
  resolved.root = root;
  // Raised even when the path is the same as before, so each resolve makes caches look again.
  resolved.generation.fetch_add(1, std::memory_order_release);
  return root;
}

fs::path machine_root() {
  {
    // The inner block releases the mutex before resolve_machine_root takes it; holding it across
    // that call would deadlock.
    ResolvedRoot& resolved = resolved_root();
    std::lock_guard lock(resolved.mutex);
    if (resolved.root) return *resolved.root;
  }
  return resolve_machine_root();
}

unsigned machine_root_generation() { return resolved_root().generation.load(std::memory_order_acquire); }

bool process_elevated() {
  // A non-empty variable overrides machine.json, and every value other than "1" means not
  // elevated.
  if (const char* e = std::getenv("QUORVANT_ELEVATED"); e && *e) return std::string_view(e) == "1";
  return machine_settings()->elevated;
}

void log_tool_call(std::string_view tool, std::string_view command_line) {
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  // Variables starting with OPT_ are logged with the call, prefix included.
  Json options = Json::object();
  for (const auto& [name, value] : environment())
    if (name.starts_with("OPT_")) options[name] = value;
  // Written in compact form so that each call takes one line of calls.log.
  Json line = {{"tool", tool}, {"commandLine", command_line}, {"cwd", windows_path_of(cwd)}, {"options", options}};
  (void)append_line((machine_root() / "calls.log").string(), core::to_compact(line) + "\n");
}

// A log that does not exist yet reads as empty text.
std::string read_call_log() { return read_file((machine_root() / "calls.log").string()).value_or(""); }

}  // namespace quorvant::platform
