// The GPU driver module: Gpu-Driver.ps1's Detect and Latest queries, its long actions as a job
// in the driver slot, cancellation and the restart a job may ask for.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace quorvant::deploy {

// driver_start's one argument; every field optional with its default.
struct DriverArgs {
  std::string action;
  std::string vendor;
  std::string url;
  std::string out;
  std::string package;
  std::string dir;
  std::vector<std::string> components;
  std::string then_install;
  bool clean_install = false;
  bool msi = false;
  bool dry_run = false;
  bool safe_mode = false;
  bool block_wu = false;
  bool remove_broadcast = false;
  bool keep_physx = false;
  bool shader_cache = false;
  bool skip_gpu = false;
  bool reboot = false;
};

// Reads DriverArgs from an object or an array in declaration order; unknown keys are ignored;
// a wrong type (null included) is the record reader's message.
std::expected<DriverArgs, std::string> read_driver_args(const Json& value);

// The job's command text for `script`; "неизвестное действие <action>" for an action outside
// Download, Prepare, Install, Clean, Abort, Unblock, Export.
std::expected<std::string, std::string> driver_start_text(std::string_view script, const DriverArgs& args);

// Detect or Latest through `script` ("неизвестный запрос <action>" before anything else): the
// first INFO value (an object gets `warnings`, the WARN texts before it), a FAIL text as the
// error, else "Модуль драйверов не ответил: " and the trimmed output. Blocks; any thread.
std::expected<Json, std::string> driver_info_with(std::string_view script, std::string_view action, std::string_view vendor,
                                                  std::string_view branch, std::string_view gpu);
// The same through the located Gpu-Driver.ps1 (the locator's error passed on).
std::expected<Json, std::string> driver_info(std::string_view action, std::string_view vendor, std::string_view branch,
                                             std::string_view gpu);

// Starts the driver job ("Модуль драйверов уже работает" first, then the action check and the
// locator); its lines reach the page as "driver-event". Returns at once; any thread.
std::expected<void, std::string> driver_start(const DriverArgs& args);

// shutdown.exe /r /t 5, waited for; the system's text when it cannot start, else success
// whatever its exit status.
std::expected<void, std::string> driver_reboot();

// Registers driver_info, driver_start, driver_reboot (driver_cancel is with the other cancels).
void register_driver_commands();

}  // namespace quorvant::deploy
