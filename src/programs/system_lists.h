// Names Windows itself owns, which the programs subsystem never offers to remove or switch off.
#pragma once

#include <string_view>

#include "programs/shared_places.h"

namespace quorvant::programs {

// True for one of the services Windows needs to run, under every spelling the service manager
// and the registry take for its name (platform::same_name). Thread-safe.
bool is_protected_service(std::string_view name);

// True for a service that is Windows' or Microsoft's own: some reading of the ImagePath under its
// key in HKLM SYSTEM\CurrentControlSet\Services is (windows_service_image with `places`). False
// when the key or its ImagePath cannot be read. Thread-safe; reads the disk.
bool is_windows_service(std::string_view name, const SharedPlaces& places);

// The reason a driver or a boot-start service is left alone; the caller adds what it did not do.
inline constexpr std::string_view DRIVER_OR_BOOT_SERVICE = "это драйвер или служба, запускаемая при загрузке Windows";

// True for a driver (service type kernel, file system or recognizer) or a service Windows starts
// while it boots (start type 0 or 1), read from its key under HKLM
// SYSTEM\CurrentControlSet\Services; false when the key cannot be read. Thread-safe.
bool is_boot_or_driver_service(std::string_view name);

// True for a key directly under SOFTWARE or SOFTWARE\WOW6432Node that belongs to Windows, under
// every spelling the registry takes for it: AppDataLow, Classes, Clients, ... WOW6432Node.
bool is_windows_software_key(std::string_view name);

}  // namespace quorvant::programs
