// Our own DHT node on the tests' swarm: the settings that bootstrap from it and a node joined to it.
#pragma once

#include <memory>

#include <gtest/gtest.h>

#include "p2p/dht_node.h"
#include "p2p/net_settings.h"
#include "support/dht_swarm.h"

namespace quorvant::p2p::fixture {

// The default settings, bootstrapping from `swarm`'s first node on the test network.
inline NetSettings swarm_settings(const ::quorvant::testing::DhtSwarm& swarm) {
  NetSettings settings = default_net_settings();
  settings.dht_bootstrap = {swarm.addresses().front()};
  settings.dht_test_network = true;
  return settings;
}

// Creates a node with `swarm_settings(swarm)` and bootstraps it into `node`; a failure is a fatal
// failure of the test.
inline void join_swarm(const ::quorvant::testing::DhtSwarm& swarm, std::shared_ptr<DhtNode>& node) {
  auto created = DhtNode::create(dht_node_options(swarm_settings(swarm)));
  ASSERT_TRUE(created) << created.error();
  ASSERT_TRUE((*created)->bootstrap());
  node = *created;
}

}  // namespace quorvant::p2p::fixture
