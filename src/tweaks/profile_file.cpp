/*
 * Saves a profile under a name made from the current minute, trying further names until one is
 * free.
 */
#include "tweaks/profile_file.h"

#include <cerrno>

#include "core/path_text.h"
#include "core/try.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/local_time.h"

namespace quorvant::tweaks {
namespace {

// Far more saves than one minute can hold; past it something else is wrong with the folder.
constexpr int MAX_COPIES = 1000;

}  // namespace

std::string profile_file_name(std::chrono::system_clock::time_point now, int copy) {
  std::string name = "Quorvant-" + platform::format_local_time(now, "%Y-%m-%d_%H-%M");
  if (copy > 1) name += "-" + std::to_string(copy);
  return name + ".json";
}

std::expected<std::string, std::string> save_profile(std::string_view content,
                                                     std::chrono::system_clock::time_point now) {
  std::string folder = platform::documents_dir();
  std::string path;
  for (int copy = 1; copy <= MAX_COPIES; ++copy) {
    path = core::join_path(folder, profile_file_name(now, copy));
    // An error ends the search at once, while false only means that the name is taken. A second
    // save at 14:05 thus gets a name ending in "_14-05-2.json".
    auto written = TRY(platform::write_new_file_atomic(path, content));
    if (written) return path;
  }
  // Here `path` still holds the last name tried, the one with counter 1000.
  return std::unexpected(path + ": " + platform::system_error_text(EEXIST));
}

}  // namespace quorvant::tweaks
