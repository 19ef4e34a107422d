#include "shell/reveal.h"

#include "platform/fs.h"
#include "shell/browser.h"

namespace quorvant::shell {

std::expected<void, std::string> reveal(std::string_view path) {
  if (platform::is_regular_file(path)) return start_explorer("/select," + std::string(path));
  return start_explorer(path);
}

}  // namespace quorvant::shell
