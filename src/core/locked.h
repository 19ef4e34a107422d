// A value kept with the lock that guards it alone.
#pragma once

#include <mutex>
#include <utility>

namespace quorvant::core {

template <class T>
struct Locked {
  mutable std::mutex mutex;
  T value{};

  // A copy of the value, taken under the lock.
  T get() const {
    std::lock_guard lock(mutex);
    return value;
  }
  // Replaces the value under the lock; the old one is released after the lock.
  void set(T replacement) {
    std::lock_guard lock(mutex);
    std::swap(value, replacement);
  }
};

}  // namespace quorvant::core
