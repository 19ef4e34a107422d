// The two installer jobs (download and copy) on worker threads of their own, one at a time,
// reporting through "update-event": progress, then exactly one "ready" or "error".
#pragma once

#include <expected>
#include <string>

#include "updater/installer_copy.h"

namespace quorvant::updater {

// The refusal of a second job while one runs (both share the Update folder).
inline constexpr const char* UPDATE_JOB_BUSY = "Подготовка обновления уже идёт";

// Starts downloading the installer of `channel`; returns once the worker runs. The job ends with
// "Версия {v} не новее установленной {current}" when the checked release is not newer than this program.
std::expected<void, std::string> start_download_job(std::string channel);

// Starts copying the inspected installer; returns once the worker runs.
std::expected<void, std::string> start_copy_job(InstallerInfo info);

// Waits until the job started last, if any, has sent its last event and its thread has ended.
void wait_for_update_job();

}  // namespace quorvant::updater
