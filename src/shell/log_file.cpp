/*
 * Appends a line to a data file, after a size check that may rename the file first.
 */
#include "shell/log_file.h"

#include <string>

#include "platform/fs.h"
#include "shell/data_dir.h"

namespace quorvant::shell {

void append_log_line(std::string_view name, std::string_view old_name, std::string_view line) {
  std::string path = data_file_path(name);
  // Exactly 1,048,576 bytes does not rotate; an unreadable size skips only the rotation.
  if (auto size = platform::file_size(path); size && *size > LOG_ROTATE_ABOVE) {
    (void)platform::rename_path(path, data_file_path(old_name));
  }
  (void)platform::append_line(path, line);
}

}  // namespace quorvant::shell
