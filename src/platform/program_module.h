// Parts of the program built as modules of their own, each loaded the first time it is needed, so
// that a start which does not need one does not load the libraries it brings.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace quorvant::platform {

// The entry `entry` of the module file `file`, looked for beside the running executable (an
// installed copy), else at `build_path` (where the build put it). The module is loaded now and
// stays loaded. Error: "cannot load the module <path>: <reason>", or that it has no `entry`.
std::expected<void*, std::string> open_program_module(std::string_view file, const std::string& build_path,
                                                      const char* entry);

// The same, the entry as the function type `Entry` it is exported as.
template <class Entry>
std::expected<Entry, std::string> open_program_module(std::string_view file, const std::string& build_path,
                                                      const char* entry) {
  auto symbol = open_program_module(file, build_path, entry);
  if (!symbol) return std::unexpected(symbol.error());
  return reinterpret_cast<Entry>(*symbol);
}

}  // namespace quorvant::platform
