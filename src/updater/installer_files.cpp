/*
 * Manages the Update folder and the record of the installer that is ready to run. A copy or
 * download first calls updates_dir(), which clears the folder, then builds the final and partial
 * names and checks the result with file_sha256_hex. The record lives in memory for the whole
 * process, and its accessors share one mutex.
 */
#include "updater/installer_files.h"

#include <mutex>

#include "core/hex.h"
#include "core/path_text.h"
#include "core/sha256.h"
#include "core/try.h"
#include "platform/file_stream.h"
#include "platform/fs.h"
#include "shell/data_dir.h"

namespace quorvant::updater {
namespace {

std::mutex prepared_mutex;
std::optional<PreparedInstaller> prepared;

}  // namespace

std::expected<std::string, std::string> updates_dir() {
  std::string dir = shell::data_file_path("Update");
  TRY(platform::create_directories(dir));
  if (auto entries = platform::list_directory(dir))
    for (const auto& entry : *entries)
      if (!entry.is_directory) (void)platform::remove_file(core::join_path(dir, entry.name));
  return dir;
}

// The version comes from a manifest or a file's resource, so a separator in it must not change the
// folder: "1.0/2" gives "Quorvant-1.0_2-Setup.exe".
std::string installer_file_name(std::string_view version) {
  std::string safe(version);
  for (char& c : safe)
    if (std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos) c = '_';
  return "Quorvant-" + safe + "-Setup.exe";
}

// Cuts exactly three characters, so the path must end in a three-letter extension, as names from
// installer_file_name do.
std::string partial_file_of(std::string_view installer_path) {
  std::string path(installer_path);
  return path.substr(0, path.size() - 3) + "part";
}

std::expected<std::string, std::string> file_sha256_hex(std::string_view path) {
  platform::InputFile file = TRY(platform::InputFile::open(path));
  core::Sha256 digest;
  std::string buffer(1 << 20, '\0');
  for (;;) {
    const size_t n = TRY(file.read(buffer.data(), buffer.size()));
    if (n == 0) break;
    digest.update(std::string_view(buffer.data(), n));
  }
  return core::to_hex(digest.finish());
}

// Returns a copy made under the lock, so the caller can use it while another thread replaces the
// record.
std::optional<PreparedInstaller> prepared_installer() {
  std::lock_guard lock(prepared_mutex);
  return prepared;
}

void set_prepared_installer(PreparedInstaller installer) {
  std::lock_guard lock(prepared_mutex);
  prepared = std::move(installer);
}

void forget_prepared_installer() {
  std::lock_guard lock(prepared_mutex);
  prepared.reset();
}

}  // namespace quorvant::updater
