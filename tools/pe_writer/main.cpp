// make-setup-pe <output.exe> [<name>=<value> ...]
// Writes a small PE executable whose version resource holds the given strings (none: no
// version resource), e.g. ProductName=Quorvant ProductVersion=0.6.54.
#include <cstdio>
#include <string>

#include "platform/winsim/pe_writer.h"
#include "platform/fs.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: make-setup-pe <output.exe> [<name>=<value> ...]\n");
    return 2;
  }
  std::optional<quorvant::pe::VersionResource> version;
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    size_t eq = arg.find('=');
    if (eq == std::string::npos || eq == 0) {
      std::fprintf(stderr, "make-setup-pe: expected <name>=<value>, got %s\n", argv[i]);
      return 2;
    }
    if (!version) version.emplace();
    version->strings.emplace_back(arg.substr(0, eq), arg.substr(eq + 1));
  }
  auto written = quorvant::platform::write_file_atomic(argv[1], quorvant::pe::make_executable(version));
  if (!written) {
    std::fprintf(stderr, "make-setup-pe: %s: %s\n", argv[1], written.error().c_str());
    return 1;
  }
  return 0;
}
