/*
 * Takes a named exclusive lock in the machine root's locks folder without waiting, creating the
 * folder first.
 */
#include "platform/machine_lock.h"

#include "core/try.h"
#include "platform/fs.h"
#include "platform/machine.h"

namespace quorvant::platform {

std::expected<std::optional<MachineLock>, std::string> MachineLock::try_acquire(std::string_view name) {
  const std::filesystem::path folder = machine_root() / "locks";
  TRY(create_directories(folder.string()));
  auto lock = TRY(FileLock::try_acquire((folder / (std::string(name) + ".lock")).string(), FileLock::Mode::exclusive));
  // A lock held elsewhere gives an empty optional; the error text is kept for real failures.
  if (!lock) return std::nullopt;
  return MachineLock(std::move(*lock));
}

}  // namespace quorvant::platform
