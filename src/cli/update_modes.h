// The update check and the installer download as documents of the command line.
#pragma once

#include <expected>
#include <string>

#include "cli/document.h"
#include "core/json_fwd.h"
#include "updater/installer_files.h"

namespace quorvant::cli {

// The check's UpdateInfo object as the document (its nine members), or the check's error.
ModeResult update_check_json(const std::expected<Json, std::string>& checked);

// {"path", "version"} of the downloaded installer, the path as text (bytes that are not UTF-8
// become U+FFFD), or the download's error. Never a document that cannot be written.
ModeResult update_download_json(const std::expected<updater::PreparedInstaller, std::string>& downloaded);

}  // namespace quorvant::cli
