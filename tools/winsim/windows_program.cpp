#include <string_view>

#include "platform/file_stream.h"
#include "tool.h"

namespace winsim {

bool is_windows_program(const std::string& path) {
  auto file = quorvant::platform::InputFile::open(path);
  if (!file) return false;
  char magic[2] = {};
  auto n = file->read(magic, 2);
  return n && *n == 2 && std::string_view(magic, 2) == "MZ";
}

int run_windows_program(const Invocation&) {
  // The call log already holds the start with its whole command line; that is all a test
  // needs to know of the setup program, which installs nothing here.
  return 0;
}

}  // namespace winsim
