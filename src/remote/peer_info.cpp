/*
 * Copies a peer record into a JSON object; empty fields are written too, so each key is present.
 */
#include "remote/peer_info.h"

#include "core/json.h"

namespace quorvant::remote {

Json write_peer_info(const PeerInfo& peer) {
  Json out = Json::object();
  out["login"] = peer.login;
  out["cabinet"] = peer.cabinet;
  out["pc"] = peer.pc;
  out["ip"] = peer.ip;
  out["path"] = peer.path;
  out["avatar"] = peer.avatar;
  out["place"] = peer.place;
  return out;
}

}  // namespace quorvant::remote
