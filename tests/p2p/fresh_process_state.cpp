// ctest runs each case in a process of its own; run whole, the program would otherwise hand the
// next case what the last one left in the process: the settings it read and the DHT node it made
// (bootstrapped into a swarm that is gone). After every case both are forgotten, as a new process
// has them.
#include <gtest/gtest.h>

#include "p2p/net_settings.h"
#include "p2p/rendezvous.h"

namespace quorvant::p2p {
namespace {

class FreshProcessState : public ::testing::EmptyTestEventListener {
  void OnTestEnd(const ::testing::TestInfo&) override {
    forget_shared_dht();
    forget_net_settings();
  }
};

const bool registered = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new FreshProcessState);
  return true;
}();

}  // namespace
}  // namespace quorvant::p2p
