#include "tool.h"

#include <cctype>
#include <cstdio>

#include "core/text.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace winsim {

bool is_switch(const std::string& arg, std::string_view name) {
  // The length is compared first, so an empty argument never reaches arg[0].
  return arg.size() == name.size() + 1 && (arg[0] == '/' || arg[0] == '-') &&
         quorvant::core::iequals_ascii(std::string_view(arg).substr(1), name);
}

bool matches_wildcard(std::string_view pattern, std::string_view name) {
  if (pattern.empty()) return name.empty();
  // A star either stands for nothing or takes one character and stays in the pattern. With "*c"
  // and "bc" it takes "b", then stands for nothing, and "c" meets "c".
  if (pattern[0] == '*')
    return matches_wildcard(pattern.substr(1), name) || (!name.empty() && matches_wildcard(pattern, name.substr(1)));
  if (name.empty()) return false;
  // std::tolower is undefined for negative values, hence the casts to unsigned char.
  bool same = pattern[0] == '?' || std::tolower(static_cast<unsigned char>(pattern[0])) ==
                                       std::tolower(static_cast<unsigned char>(name[0]));
  return same && matches_wildcard(pattern.substr(1), name.substr(1));
}

std::expected<std::filesystem::path, quorvant::platform::PathRefusal> machine_file(std::string_view path) {
  return quorvant::platform::stand_in_host_path(path, quorvant::platform::stand_in_working_folder());
}

std::optional<std::string> startable_program(const std::string& written) {
  if (quorvant::platform::is_windows_tool(written)) return written;
  auto file = machine_file(written);
  if (!file || !quorvant::platform::is_regular_file(file->string())) return std::nullopt;
  return file->string();
}

void out(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void err(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace winsim
