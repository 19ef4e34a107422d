// The DHT module's one export: a node on libtorrent, with the loading program's services.
#include "p2p/dht/libtorrent_dht.h"

extern "C" __attribute__((visibility("default"))) void quorvant_dht_start(
    const quorvant::p2p::DhtNodeOptions& options, const quorvant::p2p::DhtServices& services,
    std::expected<std::shared_ptr<quorvant::p2p::DhtNode>, std::string>& result) {
  static_assert(std::is_same_v<decltype(&quorvant_dht_start), quorvant::p2p::DhtModuleEntry>);
  result = quorvant::p2p::start_libtorrent_dht(options, services);
}
