// The companion's standard input, read on a thread of its own so that the request loop can tell
// a silent program (stopped, hung) from one that asks.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

namespace hw_companion {

class InputLines {
 public:
  // Starts reading standard input; the reader ends with it (and is left to the process's end).
  InputLines();
  InputLines(const InputLines&) = delete;
  InputLines& operator=(const InputLines&) = delete;

  struct Next {
    std::optional<std::string> line;  // without its line end; none at the end of input
    bool timed_out = false;           // `wait` passed with no line (line is none then)
  };
  // The next line, waiting at most `wait`.
  Next next(std::chrono::milliseconds wait);

  // Waits until the input has ended, dropping whatever arrives: a stalled companion still ends
  // when the program that started it is gone.
  void wait_for_end();

 private:
  void read();

  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<std::string> lines_;  // under mutex_
  bool ended_ = false;             // under mutex_
};

}  // namespace hw_companion
