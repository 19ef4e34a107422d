// A setup program chosen by the user: its check, its copy into the Update folder, and the
// start of whichever installer is prepared.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "core/json_fwd.h"
#include "updater/installer_files.h"

namespace quorvant::updater {

struct InstallerInfo {
  std::string path;     // as the caller gave it
  std::string product;  // ProductName as read
  std::string version;  // ProductVersion, else FileVersion
  int cmp = 0;          // compare_versions(version, the running version)
  std::uint64_t size = 0;
};

// {"path","product","version","current","cmp","size"} in this order.
Json installer_info_json(const InstallerInfo& info);

// Checks that `path` is an existing .exe whose version resource names this product and a
// version. Reads only.
std::expected<InstallerInfo, std::string> check_installer_file(std::string_view path);

// Called with the bytes copied so far and the inspected size.
using CopyProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// Copies the inspected file into the Update folder in 1 MiB chunks and checks the copy again;
// a file that already lies in the Update folder is prepared where it is. Blocking.
std::expected<PreparedInstaller, std::string> copy_installer(const InstallerInfo& info, const CopyProgress& progress);

// Starts the prepared setup program with "/P /R" and asks the application to exit. The bytes it
// hashes are the bytes that start: a copy of them in a folder only this program writes
// (shell::PrivateFiles), held until the start. A file whose SHA-256 is no longer the
// one it was prepared with is refused and nothing starts.
std::expected<void, std::string> restart_into_prepared_installer();

}  // namespace quorvant::updater
