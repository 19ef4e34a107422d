/*
 * Reads and writes whole files as streams over an owned descriptor. InputFile fills the caller's
 * buffer as far as the file allows. OutputFile truncates on creation, and its close() reports
 * errors that show up when the data is flushed, so a writer should call it and check the result.
 */
#include "platform/file_stream.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "platform/fs.h"
#include "platform/posix/fd_write.h"
#include "platform/posix/unique_fd.h"
#include "platform/posix/write_place.h"

namespace quorvant::platform {

std::expected<InputFile, std::string> InputFile::open(std::string_view path) {
  const std::filesystem::path host = host_path(path);
  if (auto usable = posix::usable_path(host); !usable) return std::unexpected(usable.error());
  UniqueFd fd = posix::open_fd(host.c_str(), O_RDONLY);
  if (!fd) return std::unexpected(system_error_text(errno));
  return InputFile(std::move(fd));
}

std::expected<size_t, std::string> InputFile::read(char* buffer, size_t size) {
  size_t got = 0;
  // Keeps reading until the buffer is full or the file ends, so a short count means the end: with
  // 30 bytes left, a request for 100 returns 30 and the next one 0.
  while (got < size) {
    ssize_t n = ::read(fd_.get(), buffer + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(system_error_text(errno));
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return got;
}

std::expected<OutputFile, std::string> OutputFile::create(std::string_view path) {
  auto fd = posix::open_to_write(host_path(path), O_WRONLY | O_CREAT | O_TRUNC);
  if (!fd) return std::unexpected(fd.error());
  return OutputFile(std::move(*fd));
}

std::expected<void, std::string> OutputFile::write(std::string_view bytes) {
  return posix::write_whole(fd_.get(), bytes);
}

std::expected<void, std::string> OutputFile::close() {
  if (!fd_) return {};
  // The sync comes first because it needs the open descriptor; its error outranks one from
  // closing.
  if (int e = posix::close_after(fd_, posix::sync_all(fd_.get())); e != 0) return std::unexpected(system_error_text(e));
  return {};
}

}  // namespace quorvant::platform
