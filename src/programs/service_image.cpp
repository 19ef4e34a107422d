/*
 * Expands a service's image path into candidate programs and tests each until one is recognised as
 * belonging to the system. One match settles the answer, and the tests on the text run before the
 * one that needs a file name key.
 */
#include "programs/service_image.h"

#include <algorithm>

#include "core/command_line.h"
#include "core/path_text.h"
#include "core/text.h"
#include "platform/env.h"
#include "platform/file_names.h"
#include "platform/fs.h"
#include "platform/name_fold.h"

namespace quorvant::programs {
namespace {

// True when the service manager reads `program` in the Windows folder whatever that is called.
bool read_in_windows_folder(const std::string& program) {
  static const std::string system_root = platform::fold_name("\\SystemRoot\\");
  // Both sides are folded, so case doesn't matter, and the closing backslash of the prefix keeps
  // longer folder names from matching.
  if (platform::fold_name(program).starts_with(system_root)) return true;
  return !(core::is_windows_path(program) || program.starts_with('\\') || program.starts_with('/'));
}

}  // namespace

std::vector<std::string> image_readings(std::string_view image_path) {
  std::string line = core::trim_unicode(platform::expand_environment_strings(image_path));
  if (line.empty()) return {};
  if (line.starts_with('"')) {
    // Blanks inside the quotes belong to the path, so only the first argument is a reading and
    // what follows it is ignored.
    std::vector<std::string> args = core::split_command_line(line);
    return {args.empty() ? std::string() : args.front()};
  }
  std::vector<std::string> readings;
  // C:\a b.exe -k yields C:\a, then C:\a b.exe, then the whole line, arguments included.
  for (size_t blank = line.find_first_of(" \t"); blank != std::string::npos; blank = line.find_first_of(" \t", blank + 1))
    readings.push_back(line.substr(0, blank));
  readings.push_back(line);
  return readings;
}

bool windows_service_image(std::string_view image_path, const SharedPlaces& places) {
  for (const std::string& program : image_readings(image_path)) {
    if (read_in_windows_folder(program) || platform::same_name(core::file_name_of(program), "svchost.exe")) return true;
    if (places.in_system_tree(platform::file_name_key(program))) return true;
  }
  return false;
}

}  // namespace quorvant::programs
