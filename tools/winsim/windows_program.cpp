#include <chrono>
#include <string_view>
#include <thread>

#include "core/json.h"
#include "core/text.h"
#include "installed_programs.h"
#include "machine/pawnio_driver.h"
#include "platform/file_stream.h"
#include "platform/fs.h"
#include "platform/machine.h"
#include "platform/name_fold.h"
#include "platform/winsim/machine_document.h"
#include "tool.h"

namespace winsim {
namespace {

using quorvant::Json;
namespace core = quorvant::core;
namespace platform = quorvant::platform;

// The value of the version resource's string "WinsimRole": the UTF-16 key with its terminator,
// the padding, then the value up to its terminator.
std::string role_of(const std::string& image) {
  std::string key = core::encode_utf16le("WinsimRole") + std::string(2, '\0');
  size_t at = image.find(key);
  if (at == std::string::npos) return "";
  size_t i = at + key.size();
  while (i + 1 < image.size() && image[i] == '\0' && image[i + 1] == '\0') i += 2;
  size_t end = i;
  while (end + 1 < image.size() && (image[end] != '\0' || image[end + 1] != '\0')) end += 2;
  return core::decode_utf16le_lossy(std::string_view(image).substr(i, end - i));
}

// The machine root's behaviour for the uninstaller at `path`: uninstallers.json maps Windows paths
// (any letter case) to {"removeKeys", "removePaths", "createFiles", "createKeys", "runMs", "exitCode"}.
Json behaviour_for(const std::string& path) {
  Json all = platform::read_machine_document("uninstallers.json", [] { return Json::object(); });
  if (!all.is_object()) return Json::object();
  for (auto it = all.begin(); it != all.end(); ++it)
    if (platform::same_name(it.key(), path)) return it.value();
  return Json::object();
}

int run_uninstaller(const Invocation& call) {
  Json behaviour = behaviour_for(platform::windows_path_of(platform::host_path(call.tool)));
  if (!behaviour.is_object()) return 0;
  if (auto ms = behaviour.find("runMs"); ms != behaviour.end() && ms->is_number_unsigned())
    std::this_thread::sleep_for(std::chrono::milliseconds(ms->get<std::uint32_t>()));
  apply_uninstall_behaviour(behaviour);
  auto code = behaviour.find("exitCode");
  if (code == behaviour.end() || !code->is_number_integer()) return 0;
  // Windows exit codes are 32 bits; 0x80000000 and above read back as negative numbers.
  return static_cast<int>(static_cast<std::uint32_t>(code->get<std::int64_t>()));
}

}  // namespace

bool is_windows_program(const std::string& path) {
  auto file = platform::InputFile::open(path);
  if (!file) return false;
  char magic[2] = {};
  auto n = file->read(magic, 2);
  return n && *n == 2 && std::string_view(magic, 2) == "MZ";
}

int run_windows_program(const Invocation& call) {
  // The call log already holds the start with its whole command line; the start races ran as it
  // was started (platform/winsim/child_launch.h).
  auto image = platform::read_file(call.tool);
  std::string role = image ? role_of(*image) : "";
  if (role == "uninstaller") return run_uninstaller(call);
  if (role == "pawnio-setup") return run_pawnio_setup(call);
  return 0;
}

}  // namespace winsim
