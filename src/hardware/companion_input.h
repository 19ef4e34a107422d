// The write end of the companion's input, shared by the request that writes to it (under the
// companion lock) and a stop that must close it while a request is stuck waiting for an answer:
// the companion takes the end of its input as the program gone, hands its fans back and leaves.
#pragma once

#include <chrono>
#include <expected>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/process.h"

namespace quorvant::hardware {

class CompanionInput {
 public:
  explicit CompanionInput(platform::Pipe pipe) : pipe_(std::move(pipe)) {}

  // Writes `bytes` whole. Error: the system's text, or "ввод помощника датчиков закрыт" once
  // closed. Thread-safe.
  std::expected<void, std::string> write(std::string_view bytes);

  // Closes the input (again: nothing). A write still blocked in it (a companion that reads
  // nothing) is waited for up to `wait`; returns whether the input is closed. Thread-safe.
  bool close(std::chrono::milliseconds wait);

 private:
  std::timed_mutex lock_;
  platform::Pipe pipe_;  // under lock_
};

}  // namespace quorvant::hardware
