// Shared libraries this layer opens itself, for the life of the process.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace quorvant::platform::posix {

// `file` loaded now (RTLD_NOW, its symbols kept to itself). Error: the loader's text.
std::expected<void*, std::string> open_shared_object(const std::string& file);

// "не удалось загрузить библиотеку <what> (<file>): <reason>", the error of a library that a
// facility named `what` (HTTP, ZIP) could not open.
std::string library_error(std::string_view what, const std::string& file, const std::string& reason);

// Binds functions of one library by name; the first name it lacks is kept and the rest skipped.
class FunctionBinder {
 public:
  explicit FunctionBinder(void* library) : library_(library) {}
  template <class Fn>
  void operator()(const char* name, Fn& out) {
    if (missing_) return;
    out = reinterpret_cast<Fn>(find(name));
    if (!out) missing_ = name;
  }
  // The first name not found; nullptr when every one was.
  const char* missing() const { return missing_; }

 private:
  void* find(const char* name) const;
  void* library_;
  const char* missing_ = nullptr;
};

}  // namespace quorvant::platform::posix
