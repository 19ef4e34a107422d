// DhtNode::create of a program linked with libtorrent (the test programs).
#include "p2p/dht/libtorrent_dht.h"

namespace quorvant::p2p {

std::expected<std::shared_ptr<DhtNode>, std::string> DhtNode::create(const DhtNodeOptions& options) {
  return start_libtorrent_dht(options, program_dht_services());
}

}  // namespace quorvant::p2p
