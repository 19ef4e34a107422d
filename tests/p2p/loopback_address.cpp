/*
 * Runs `ip addr add` in the constructor and the matching `del` in the destructor; a failed add is
 * remembered, so an address already present stays.
 */
#include "loopback_address.h"

#include "platform/process.h"

namespace quorvant::testing {
namespace {

bool ip_addr(const std::string& args) {
  auto run = platform::run_captured({"ip", "ip addr " + args, {}});
  return run && run->exit_code == 0;
}

}  // namespace

LoopbackAddress::LoopbackAddress(std::string cidr) : cidr_(std::move(cidr)) {
  added_ = ip_addr("add " + cidr_ + " dev lo nodad");
}

LoopbackAddress::~LoopbackAddress() {
  if (added_) ip_addr("del " + cidr_ + " dev lo");
}

}  // namespace quorvant::testing
