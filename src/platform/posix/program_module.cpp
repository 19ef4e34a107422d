/*
 * Loads a shared object and looks up one entry symbol in it, returning the raw address for the
 * caller to cast. A file of the given name beside the running executable wins over the build path.
 */
#include "platform/program_module.h"

#include <filesystem>

#include "platform/env.h"
#include "platform/posix/shared_object.h"

namespace fs = std::filesystem;

namespace quorvant::platform {

std::expected<void*, std::string> open_program_module(std::string_view file, const std::string& build_path,
                                                      const char* entry) {
  std::string path = build_path;
  if (auto exe = current_exe_path()) {
    fs::path beside = fs::path(*exe).parent_path() / file;
    std::error_code ec;
    // If the check itself fails, ec takes the error and the build path stays in use.
    if (fs::exists(beside, ec)) path = beside.string();
  }
  auto module = posix::open_shared_object(path);
  if (!module) return std::unexpected("cannot load the module " + path + ": " + module.error());
  void* symbol = nullptr;
  posix::FunctionBinder bind(*module);
  bind(entry, symbol);
  if (bind.missing()) return std::unexpected("the module " + path + " has no " + entry);
  return symbol;
}

}  // namespace quorvant::platform
