#include "shell/data_dir.h"

#include <mutex>
#include <optional>

#include "core/path_text.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/machine.h"
#include "platform/write_guard.h"

namespace quorvant::shell {
namespace {

// The directory resolve_app_data_dir found last, and why it is not used if so, behind their lock.
struct ResolvedDir {
  std::mutex mutex;
  std::optional<std::string> dir;
  std::optional<std::string> refusal;
};

ResolvedDir& resolved_dir() {
  static ResolvedDir resolved;
  return resolved;
}

}  // namespace

void resolve_start_up_paths() {
  platform::resolve_machine_root();
  resolve_app_data_dir();
}

std::string resolve_app_data_dir() {
  std::string base = folder_variable("LOCALAPPDATA").value_or(platform::temp_dir());
  std::string dir = core::join_path(base, "Quorvant");

  // Unelevated processes can write here, its own name and the folder it lies in included: no
  // write, create or delete of ours follows a link they placed, and a folder that is one is not used.
  auto held = platform::guard_writes_below(dir);
  if (held) {
    std::string current = core::join_path(dir, "RegistryBackups");
    std::string legacy = core::join_path(dir, "backups");
    if (!platform::path_exists(current) && platform::is_directory(legacy)) (void)platform::rename_path(legacy, current);
    (void)platform::create_directories(current);
  }

  ResolvedDir& resolved = resolved_dir();
  std::lock_guard lock(resolved.mutex);
  resolved.dir = dir;
  resolved.refusal = held ? std::nullopt : std::optional<std::string>(held.error());
  return dir;
}

std::string app_data_dir() {
  {
    ResolvedDir& resolved = resolved_dir();
    std::lock_guard lock(resolved.mutex);
    if (resolved.dir) return *resolved.dir;
  }
  return resolve_app_data_dir();
}

std::optional<std::string> data_dir_refusal() {
  (void)app_data_dir();
  ResolvedDir& resolved = resolved_dir();
  std::lock_guard lock(resolved.mutex);
  return resolved.refusal;
}

std::optional<std::string> folder_variable(std::string_view name) {
  auto value = platform::get_env(name);
  if (!value || value->empty() || !(core::is_windows_path(*value) || value->front() == '/')) return std::nullopt;
  return value;
}

std::string data_file_path(std::string_view name) { return core::join_path(app_data_dir(), name); }

}  // namespace quorvant::shell
