// A descriptor with one owner from open to close: every class of the platform layer that holds
// a file, pipe, socket or process descriptor holds it in one of these, so that no error path and
// no move leaves a descriptor open.
#pragma once

#include <utility>

namespace quorvant::platform {

// Owns one descriptor (-1: none). Movable, not copyable; not thread-safe.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Gives the descriptor up to the caller, who closes it from now on.
  int release() { return std::exchange(fd_, -1); }
  // Closes the descriptor held (its error ignored), then holds `fd`.
  void reset(int fd = -1) { (void)close_descriptor(std::exchange(fd_, fd)); }
  // Closes the descriptor held and holds none: 0, or the errno of a failed close (after which the
  // descriptor is gone all the same, as Linux closes it whatever close reports).
  int close() { return close_descriptor(release()); }

 private:
  static int close_descriptor(int fd);  // 0 for -1
  int fd_ = -1;
};

}  // namespace quorvant::platform
