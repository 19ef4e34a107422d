// DhtNode::create of the program: loads the DHT module with the first node, so that libtorrent
// and the TLS library it brings are loaded only by the modes that reach the DHT.
#include "core/try.h"
#include "p2p/dht/libtorrent_dht.h"
#include "platform/program_module.h"

namespace quorvant::p2p {

std::expected<std::shared_ptr<DhtNode>, std::string> DhtNode::create(const DhtNodeOptions& options) {
  static const auto entry =
      platform::open_program_module<DhtModuleEntry>(DHT_MODULE_FILE, QUORVANT_DHT_MODULE_BUILD_PATH, DHT_MODULE_ENTRY);
  const DhtModuleEntry start = TRY(entry);
  std::expected<std::shared_ptr<DhtNode>, std::string> result = std::unexpected(std::string("DHT: no node"));
  start(options, program_dht_services(), result);
  return result;
}

}  // namespace quorvant::p2p
