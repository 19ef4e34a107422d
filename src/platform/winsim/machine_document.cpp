/*
 * Reads and rewrites JSON documents of the machine root. An update holds its locks across reading,
 * changing and replacing the file, and returns early with the error when the lock file cannot be
 * locked.
 */
#include "platform/winsim/machine_document.h"

#include <mutex>

#include "core/try.h"
#include "platform/fs.h"
#include "platform/machine.h"
#include "platform/shared_file.h"

namespace quorvant::platform {

Json read_machine_document(std::string_view name, const std::function<Json()>& initial) {
  auto text = read_file((machine_root() / std::string(name)).string());
  if (!text) return initial();
  auto json = core::parse_json_strict(*text, name);
  return json ? *json : initial();
}

std::expected<void, std::string> update_machine_document(std::string_view name, const std::function<Json()>& initial,
                                                         const std::function<void(Json&)>& change) {
  // One mutex serves all documents, so `change` must not call update_machine_document itself: it
  // would wait for its own thread.
  static std::mutex in_process;
  std::lock_guard guard(in_process);
  const std::string lock_path = (machine_root() / (std::string(name) + ".lock")).string();
  const FileLock lock = TRY(FileLock::acquire(lock_path, FileLock::Mode::exclusive));
  // Read only once the lock is held, so the change builds on the latest version and overwrites no
  // other update.
  Json doc = read_machine_document(name, initial);
  change(doc);
  return write_file_atomic((machine_root() / std::string(name)).string(), core::to_pretty(doc) + "\n");
}

}  // namespace quorvant::platform
