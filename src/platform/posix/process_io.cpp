/*
 * Reads the process's own arguments from procfs, writes whole buffers to standard output, and
 * keeps a vanished pipe reader from ending the process.
 */
#include "platform/process_io.h"

#include <cerrno>
#include <csignal>
#include <unistd.h>

#include "core/text.h"
#include "platform/fs.h"

namespace quorvant::platform {

std::vector<std::string> process_arguments() {
  // The kernel keeps the whole argument vector here, each element ended by a NUL.
  std::vector<std::string> args;
  auto raw = read_file("/proc/self/cmdline");
  if (!raw) return args;
  std::string_view rest = *raw;
  while (!rest.empty()) {
    size_t end = rest.find('\0');
    args.push_back(core::decode_utf8_lossy(rest.substr(0, end)));
    // A last piece without its NUL ends here: npos + 1 wraps to 0, so the loop would repeat that
    // piece forever.
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return args;
}

std::expected<void, std::string> write_standard_output(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system_error_text(errno));
    }
    // write may take only part of the bytes; the next round sends the rest.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// With the signal ignored, a write to a closed pipe fails with EPIPE, which write_standard_output
// returns as text.
void ignore_broken_pipe() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace quorvant::platform
