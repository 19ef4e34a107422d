#include "shell/reveal.h"

#include "platform/fs.h"
#include "shell/browser.h"

namespace quorvant::shell {

namespace {

// "X:\..." (or a host folder's absolute path, which the platform layer maps the same way) only:
// Explorer opens anything else too (a web address, a share over the network).
bool is_local_path(std::string_view path) {
  if (path.starts_with('/')) return !path.starts_with("//");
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
