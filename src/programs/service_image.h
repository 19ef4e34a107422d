// How the service manager reads a service's ImagePath into the program it starts, and whose
// program that may be.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "programs/shared_places.h"

namespace quorvant::programs {

// The programs the service manager may start for `image_path` (its variables expanded, trimmed):
// a quoted program alone; an unquoted text up to each blank in turn and then the whole text, as
// the service manager tries them, shortest first ("C:\Program Files\A\a.exe" is C:\Program, then
// C:\Program Files\A\a.exe). Empty for an empty text. Thread-safe.
std::vector<std::string> image_readings(std::string_view image_path);

// True when some reading of `image_path` is Windows' or Microsoft's: relative or below
// "\SystemRoot\" (the service manager reads both in the Windows folder), svchost.exe (which hosts
// Windows' services), or at any depth in a place of `places` that is Windows' or Microsoft's as a
// whole (SharedPlaces::in_system_tree, the Windows folder among them). Thread-safe; reads the disk.
bool windows_service_image(std::string_view image_path, const SharedPlaces& places);

}  // namespace quorvant::programs
