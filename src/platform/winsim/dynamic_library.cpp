// Windows libraries the program loads by name are simulated by shared libraries of our own.
// A simulated library exports two functions beside its entry points:
//   int winsim_bind(const char* machine_root)  0 when the library is present on this machine
//   int winsim_symbol_missing(const char* name) non-zero for entry points this machine's copy lacks
#include "platform/dynamic_library.h"

#include <array>
#include <cerrno>
#include <dlfcn.h>
#include <filesystem>

#include "core/text.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/machine.h"

namespace fs = std::filesystem;

namespace quorvant::platform {
namespace {

struct SimulatedLibrary {
  std::string_view dll;   // lower-case Windows name
  std::string_view file;  // shared library file name
  std::string_view build_path;
};

constexpr std::array<SimulatedLibrary, 1> SIMULATED = {
    SimulatedLibrary{"nvml.dll", "libnvml-sim.so", QUORVANT_NVML_SIM_BUILD_PATH},
};

std::string module_not_found() { return system_error_text(ENOENT); }

// Beside the running executable first (an installed copy), else where the build put it.
std::string simulated_path(const SimulatedLibrary& lib) {
  if (auto exe = current_exe_path()) {
    fs::path beside = fs::path(*exe).parent_path() / lib.file;
    std::error_code ec;
    if (fs::exists(beside, ec)) return beside.string();
  }
  return std::string(lib.build_path);
}

using BindFn = int (*)(const char*);
using MissingFn = int (*)(const char*);

}  // namespace

std::expected<LibraryHandle, std::string> load_library(std::string_view name) {
  std::string key = core::ascii_lower(name);
  for (const auto& lib : SIMULATED) {
    if (key != lib.dll) continue;
    void* handle = ::dlopen(simulated_path(lib).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return std::unexpected(module_not_found());
    auto bind = reinterpret_cast<BindFn>(::dlsym(handle, "winsim_bind"));
    if (bind && bind(machine_root().string().c_str()) != 0) return std::unexpected(module_not_found());
    return handle;
  }
  return std::unexpected(module_not_found());
}

void* library_symbol(LibraryHandle library, std::string_view symbol) {
  if (!library) return nullptr;
  std::string name(symbol);
  if (auto missing = reinterpret_cast<MissingFn>(::dlsym(library, "winsim_symbol_missing")); missing && missing(name.c_str()))
    return nullptr;
  return ::dlsym(library, name.c_str());
}

}  // namespace quorvant::platform
