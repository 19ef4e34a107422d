/*
 * Moves standard input from a detached reader thread into a queue under one mutex, which next()
 * empties in order of arrival. The reader uses the object until the input ends, so the object has
 * to live that long.
 */
#include "input_lines.h"

#include <iostream>
#include <thread>

namespace hw_companion {

InputLines::InputLines() {
  // Blocked in a read until the input ends, so it is never joined.
  std::thread([this] { read(); }).detach();
}

void InputLines::read() {
  std::string line;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
    arrived_.notify_all();
  }
  std::lock_guard lock(mutex_);
  ended_ = true;
  arrived_.notify_all();
}

InputLines::Next InputLines::next(std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  if (!arrived_.wait_for(lock, wait, [&] { return !lines_.empty() || ended_; })) return {std::nullopt, true};
  // Reached with an empty queue only after the end, so lines queued before it are still delivered
  // first.
  if (lines_.empty()) return {};
  std::string line = std::move(lines_.front());
  lines_.pop_front();
  return {std::move(line), false};
}

void InputLines::wait_for_end() {
  std::unique_lock lock(mutex_);
  arrived_.wait(lock, [&] {
    lines_.clear();
    return ended_;
  });
}

}  // namespace hw_companion
