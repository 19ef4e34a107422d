#include "shell/reveal.h"

#include <filesystem>

#include "platform/fs.h"
#include "platform/machine.h"
#include "shell/browser.h"
#include "shell/data_dir.h"

namespace quorvant::shell {

namespace {

// A host path (this machine's stand-in for a local folder) inside `folder`.
bool inside(std::string_view path, const std::filesystem::path& folder) {
  std::filesystem::path relative = std::filesystem::path(path).lexically_normal().lexically_relative(folder.lexically_normal());
  return !relative.empty() && *relative.begin() != "..";
}

// A host path inside the machine root or the data directory (which is a host folder here, where
// Windows keeps it under a drive); Windows reads any other path that starts with a slash as one
// on the current drive or over the network.
bool inside_local_folders(std::string_view path) {
  if (path.find('\\') != std::string_view::npos) return false;
  return inside(path, platform::machine_root()) || inside(path, std::filesystem::path(app_data_dir()));
}

// "X:\..." (or a host path inside those folders) only: Explorer opens anything else too (a web
// address, a share over the network).
bool is_local_path(std::string_view path) {
  if (path.starts_with('/')) return inside_local_folders(path);
  if (path.size() < 3 || path[1] != ':' || (path[2] != '\\' && path[2] != '/')) return false;
  char letter = path[0];
  return (letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z');
}

}  // namespace

std::expected<void, std::string> reveal(std::string_view path) {
  if (!is_local_path(path))
    return std::unexpected("показать в проводнике можно только локальный путь вида C:\\папка: " + std::string(path));
  if (platform::is_regular_file(path)) return start_explorer("/select," + std::string(path));
  return start_explorer(path);
}

}  // namespace quorvant::shell
