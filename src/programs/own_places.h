// Whether an install location or an executable name is the program's own: not a shared place, not
// another listed program's, not Windows'.
#pragma once

#include <set>
#include <string>
#include <string_view>

#include "programs/shared_places.h"

namespace quorvant::programs {

// True when `location`, an install folder as an Uninstall entry names it (perhaps in quotes), must
// not be used to find leftovers: it is no Windows path text (a NUL, a control character, ...) or
// no drive path inside the machine, or it is a shared place of `places`, lies in the data
// directory `data_dir` or above it, or equals or lies above the folder that another listed
// program's entry (any but `own_key`) names. Thread-safe; reads the Uninstall views.
bool location_is_shared(std::string_view location, std::string_view own_key, std::string_view data_dir,
                        const SharedPlaces& places);

// The executable names (as collect_program_exes finds them) in the install folders of the other
// listed programs (any but `own_key`) whose folder is a drive path that is no shared place of
// `places`. Thread-safe; reads the Uninstall views and the folders.
std::set<std::string> other_programs_exes(std::string_view own_key, const SharedPlaces& places);

// True for a program Windows ships (svchost.exe, explorer.exe, rundll32.exe, ...) and for any
// executable the machine's Windows folder or its System32 or SysWOW64 holds. `exe` is a file name;
// letter case is ignored. Thread-safe.
bool is_windows_program(std::string_view exe);

}  // namespace quorvant::programs
