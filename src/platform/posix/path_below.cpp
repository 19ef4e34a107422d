#include "platform/path_below.h"

#include <cerrno>

#include "platform/fs.h"
#include "platform/posix/fd_read.h"
#include "platform/posix/held_parent.h"

namespace quorvant::platform {

std::expected<std::string, std::string> read_file_below(const PathBelow& path, std::uint64_t max_size) {
  auto held = posix::hold_parent(path);
  if (!held) return std::unexpected(system_error_text(held.error()));
  auto bytes = posix::read_regular_at(held->folder.get(), held->name.c_str(), max_size);
  if (!bytes && bytes.error() == posix::NOT_REGULAR_FILE) return std::unexpected("не обычный файл");
  if (!bytes && bytes.error() == EFBIG) return std::unexpected("файл больше " + std::to_string(max_size) + " байт");
  if (!bytes) return std::unexpected(system_error_text(bytes.error()));
  return std::move(*bytes);
}

}  // namespace quorvant::platform
