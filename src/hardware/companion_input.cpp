/*
 * Puts writing and closing behind one timed mutex, so a close waits for a write in progress and a
 * write after it gets an error.
 */
#include "hardware/companion_input.h"

namespace quorvant::hardware {

std::expected<void, std::string> CompanionInput::write(std::string_view bytes) {
  std::lock_guard lock(lock_);
  if (!pipe_.is_open()) return std::unexpected("ввод помощника датчиков закрыт");
  return pipe_.write(bytes);
}

bool CompanionInput::close(std::chrono::milliseconds wait) {
  std::unique_lock lock(lock_, std::defer_lock);
  if (!lock.try_lock_for(wait)) return false;
  pipe_.close();
  return true;
}

}  // namespace quorvant::hardware
