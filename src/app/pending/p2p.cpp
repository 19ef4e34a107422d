// The peer transport's reachability probe, which service_net_probe and --net-probe run.
#include "app/pending/pending.h"
#include "app/seams.h"

namespace quorvant::p2p {

std::expected<Json, std::string> net_probe() {
  return std::unexpected(app::pending::not_available("service_net_probe"));
}

}  // namespace quorvant::p2p
