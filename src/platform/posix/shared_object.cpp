/*
 * Loads shared libraries with dlopen and looks up their functions by name, returning the raw
 * handle to the caller.
 */
#include "platform/posix/shared_object.h"

#include <dlfcn.h>

namespace quorvant::platform::posix {

std::expected<void*, std::string> open_shared_object(const std::string& file) {
  void* library = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    // dlerror may return null, from which a std::string must not be built.
    const char* text = ::dlerror();
    return std::unexpected(std::string(text ? text : "unknown error"));
  }
  return library;
}

std::string library_error(std::string_view what, const std::string& file, const std::string& reason) {
  return "не удалось загрузить библиотеку " + std::string(what) + " (" + file + "): " + reason;
}

void* FunctionBinder::find(const char* name) const { return ::dlsym(library_, name); }

}  // namespace quorvant::platform::posix
