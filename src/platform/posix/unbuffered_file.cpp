/*
 * Reads and writes files past the page cache where the file system allows it. The three factories
 * go through open_direct and differ only in their flags; the object they return owns the
 * descriptor that the other methods use. Reads, writes and seeks share that descriptor's one file
 * position, so their order matters. Nothing here aligns buffers, lengths or offsets, which
 * O_DIRECT may require of the caller.
 */
#include "platform/unbuffered_file.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "core/try.h"
#include "platform/fs.h"
#include "platform/posix/fd_write.h"
#include "platform/posix/unique_fd.h"

namespace quorvant::platform {
namespace {

// Opens with O_DIRECT; a file system that refuses it (EINVAL) gets the same open without it.
std::expected<UniqueFd, std::string> open_direct(std::string_view path, int flags) {
  std::string host = host_path(path).string();
  UniqueFd fd = posix::open_fd(host.c_str(), flags | O_DIRECT);
  if (!fd && errno == EINVAL) fd = posix::open_fd(host.c_str(), flags);
  if (!fd) return std::unexpected(system_error_text(errno));
  return fd;
}

}  // namespace

std::expected<UnbufferedFile, std::string> UnbufferedFile::create_write_through(std::string_view path) {
  // O_DSYNC makes a write return only once its data has reached the device; O_TRUNC drops earlier
  // contents.
  return UnbufferedFile(TRY(open_direct(path, O_WRONLY | O_CREAT | O_TRUNC | O_DSYNC)));
}

std::expected<UnbufferedFile, std::string> UnbufferedFile::open_write_through(std::string_view path) {
  // Without O_TRUNC an existing file keeps its bytes, and O_RDWR lets them be read back.
  return UnbufferedFile(TRY(open_direct(path, O_RDWR | O_CREAT | O_DSYNC)));
}

std::expected<UnbufferedFile, std::string> UnbufferedFile::open_read(std::string_view path) {
  return UnbufferedFile(TRY(open_direct(path, O_RDONLY)));
}

std::expected<void, std::string> UnbufferedFile::write_all(std::span<const std::byte> bytes) {
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return posix::write_whole(fd_.get(), text);
}

std::expected<std::size_t, std::string> UnbufferedFile::read(std::span<std::byte> buffer) {
  for (;;) {
    ssize_t n = ::read(fd_.get(), buffer.data(), buffer.size());
    // Zero means end of file, or an empty buffer; a short count is passed on as it is.
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(system_error_text(errno));
  }
}

std::expected<void, std::string> UnbufferedFile::read_exact(std::span<std::byte> buffer) {
  while (!buffer.empty()) {
    const size_t got = TRY(read(buffer));
    if (got == 0) return std::unexpected(std::string("failed to fill whole buffer"));
    // With 4096 bytes wanted and 1024 read, the next pass asks for the remaining 3072.
    buffer = buffer.subspan(got);
  }
  return {};
}

std::expected<void, std::string> UnbufferedFile::seek(std::uint64_t offset) {
  if (::lseek(fd_.get(), static_cast<off_t>(offset), SEEK_SET) < 0) return std::unexpected(system_error_text(errno));
  return {};
}

std::expected<void, std::string> UnbufferedFile::flush() {
  while (::fdatasync(fd_.get()) != 0) {
    if (errno != EINTR) return std::unexpected(system_error_text(errno));
  }
  return {};
}

}  // namespace quorvant::platform
