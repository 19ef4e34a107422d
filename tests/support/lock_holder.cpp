/*
 * Starts the HOLD_LOCK program on a path and waits for its line "held" before handing out the
 * object, so a caller that has a LockHolder knows the lock is taken.
 */
#include "lock_holder.h"

#include "core/command_line.h"
#include "eventually.h"

namespace quorvant::testing {

std::expected<LockHolder, std::string> LockHolder::hold(const std::filesystem::path& path) {
  auto line = core::build_command_line({HOLD_LOCK, path.string()});
  if (!line) return std::unexpected(line.error());
  platform::ChildCommand command{HOLD_LOCK, *line, {}};
  // The child runs until its input closes, so it needs a pipe that stays open.
  command.options.in = platform::Stdio::pipe;
  command.options.out = platform::Stdio::pipe;
  auto started = platform::spawn(command);
  if (!started) return std::unexpected(started.error());
  LockHolder holder(std::move(*started));
  platform::LineReader reader(holder.process_.stdout_pipe());
  auto said = reader.next(wait_limit());
  // A timeout, an early exit or other output ends here, and destroying `holder` kills the child.
  if (said != "held") return std::unexpected("the holder did not take " + path.string());
  return holder;
}

LockHolder::~LockHolder() {
  if (process_.pid() < 0) return;
  process_.kill_tree();
  (void)process_.wait();
}

}  // namespace quorvant::testing
