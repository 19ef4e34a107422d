#include "platform/regular_file.h"

#include <cerrno>
#include <fcntl.h>

#include "platform/fs.h"
#include "platform/posix/fd_read.h"
#include "platform/posix/write_place.h"

namespace quorvant::platform {
namespace {

std::unexpected<FileReadError> read_refused(FileReadErrorKind kind, std::string message) {
  return std::unexpected(FileReadError{kind, std::move(message)});
}

std::unexpected<FileReadError> read_failed(int code) {
  // O_NOFOLLOW meets a link in the file's place as ELOOP.
  FileReadErrorKind kind = code == ENOENT || code == ENOTDIR ? FileReadErrorKind::not_found
                           : code == ELOOP                   ? FileReadErrorKind::not_regular
                                                             : FileReadErrorKind::failed;
  return read_refused(kind, system_error_text(code));
}

std::string limit_text(std::uint64_t limit) { return "файл больше " + std::to_string(limit) + " байт"; }

}  // namespace

std::expected<std::string, FileReadError> read_regular_file(std::string_view path, std::uint64_t limit) {
  const std::filesystem::path host = host_path(path);
  if (auto usable = posix::usable_path(host); !usable) return read_refused(FileReadErrorKind::failed, usable.error());
  auto bytes = posix::read_regular_at(AT_FDCWD, host.c_str(), limit);
  if (bytes) return std::move(*bytes);
  if (bytes.error() == posix::NOT_REGULAR_FILE) return read_refused(FileReadErrorKind::not_regular, "не обычный файл");
  if (bytes.error() == EFBIG) return read_refused(FileReadErrorKind::too_large, limit_text(limit));
  return read_failed(bytes.error());
}

}  // namespace quorvant::platform
