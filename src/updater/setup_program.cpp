/*
 * Gives access to the setup program stored in the executable and starts a setup program from a
 * given path.
 */
#include "updater/setup_program.h"

#include "core/command_line.h"
#include "core/try.h"
#include "platform/process.h"
#include "shell/product.h"

namespace quorvant::embedded {
std::span<const unsigned char> setup_program();
}

namespace quorvant::updater {

// The span is a view and owns nothing; a caller that needs its own bytes has to copy them.
std::span<const unsigned char> stored_setup_program() { return embedded::setup_program(); }

std::string setup_program_file_name() {
  return std::string(shell::PRODUCT_NAME) + "-" + std::string(shell::PRODUCT_VERSION) + "-Setup.exe";
}

// The path serves both as the program to run and as the first argument, with the switches after it
// in their given order. A command line that cannot be built returns its error before anything is
// started.
std::expected<void, std::string> start_setup_program(std::string_view path, const std::vector<std::string>& switches) {
  std::vector<std::string> argv{std::string(path)};
  argv.insert(argv.end(), switches.begin(), switches.end());
  platform::ChildCommand child{std::string(path), TRY(core::build_command_line(argv)), {}};
  child.options.show_window = true;
  // Started directly rather than through cmd's start, so that a failed start is seen here.
  TRY(platform::spawn(child));
  return {};
}

}  // namespace quorvant::updater
