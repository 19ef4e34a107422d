// Libraries loaded at run time by name (LoadLibraryW and GetProcAddress). A loaded library
// stays loaded for the life of the process.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace quorvant::platform {

// An opaque handle of a loaded library.
using LibraryHandle = void*;

// Loads the library `name` (a Windows DLL name such as "nvml.dll") by the standard search
// order. Error: the system's text, "module not found" when there is no such library.
std::expected<LibraryHandle, std::string> load_library(std::string_view name);

// The entry point `symbol` of `library`, or nullptr when the library does not export it.
void* library_symbol(LibraryHandle library, std::string_view symbol);

}  // namespace quorvant::platform
