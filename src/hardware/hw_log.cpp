/*
 * Composes the stamped line, newline included, in memory before handing it over in a single
 * append, whose result is dropped so logging cannot fail its caller.
 */
#include "hardware/hw_log.h"

#include <chrono>

#include "platform/fs.h"
#include "platform/local_time.h"
#include "shell/data_dir.h"

namespace quorvant::hardware {

std::string hw_log_path() { return shell::data_file_path("hardware.log"); }

void hw_log(std::string_view line) {
  std::string text = platform::format_local_time(std::chrono::system_clock::now(), "%Y-%m-%d %H:%M:%S");
  text += ' ';
  text += line;
  text += '\n';
  (void)platform::append_line(hw_log_path(), text);
}

}  // namespace quorvant::hardware
