// Whether an executable name is Windows' own.
#pragma once

#include <string_view>

namespace quorvant::programs {

// True for a program Windows ships (svchost.exe, explorer.exe, rundll32.exe, ...) and for any
// executable the machine's Windows folder or its System32 or SysWOW64 holds. `exe` is a file name;
// letter case is ignored. Thread-safe.
bool is_windows_program(std::string_view exe);

}  // namespace quorvant::programs
