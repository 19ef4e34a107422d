// An address added to `lo` of the test's network namespace for the life of the object, so that
// the next test run in the same process finds `lo` as a fresh namespace has it.
#pragma once

#include <string>

namespace quorvant::testing {

class LoopbackAddress {
 public:
  // Adds `cidr` ("2001:db8::5/128") without duplicate address detection.
  explicit LoopbackAddress(std::string cidr);
  // Removes the address when it was added.
  ~LoopbackAddress();
  LoopbackAddress(const LoopbackAddress&) = delete;
  LoopbackAddress& operator=(const LoopbackAddress&) = delete;

  // True when `ip addr add` succeeded.
  bool added() const { return added_; }

 private:
  std::string cidr_;
  bool added_ = false;
};

}  // namespace quorvant::testing
