// Downloading the setup program that the last update check offered, and verifying it.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "updater/installer_files.h"

namespace quorvant::updater {

// Called with the bytes received so far and the promised total.
using DownloadProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// Downloads the cached manifest's setup program of `channel` into the Update folder:
// streamed into a partial file with a running SHA-256, never more than the promised size,
// renamed when whole and checked (digest, and a version resource of this product and version),
// whatever version it is (the desktop job refuses one that is not newer). Progress every 256 KiB
// and at the end. Blocking.
std::expected<PreparedInstaller, std::string> download_installer(std::string_view channel,
                                                                 const DownloadProgress& progress);

}  // namespace quorvant::updater
