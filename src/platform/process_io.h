// What this process was started with: its own arguments and its standard output.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace quorvant::platform {

// The process's arguments as text, the program path first, as the system passed them. Bytes that
// are not valid UTF-8 become U+FFFD, so every argument is text.
std::vector<std::string> process_arguments();

// Writes all of `bytes` to standard output. Error (the system's text) when the process has no
// standard output or it refuses the write, e.g. a pipe whose reader has gone.
std::expected<void, std::string> write_standard_output(std::string_view bytes);

// From now on a write to a pipe without a reader fails with an error instead of ending the
// process, so the caller can still choose its exit code.
void ignore_broken_pipe();

}  // namespace quorvant::platform
