/*
 * Keeps a host reachable from the internet for as long as its stop flag is clear.
 * start_host_publish runs host_publish on a background thread, where a HostLoop goes through its
 * start phase, repeated passes and a stop phase. The loop's state stays on that thread; other
 * threads see progress through the locked InternetStatus and the end through HostLoopDone. Within
 * a pass, earlier steps feed later ones: a helper's record opens the relay window, and a changed
 * STUN mapping makes the record due again.
 */
#include "p2p/host_internet.h"

#include <algorithm>
#include <thread>

#include "core/json.h"
#include "p2p/net_runtime.h"
#include "p2p/p2p_log.h"
#include "p2p/path_kind.h"
#include "p2p/rendezvous.h"
#include "platform/ip_address.h"
#include "shell/background.h"

namespace quorvant::p2p {
namespace {


constexpr const char* NOT_STORED = "Запись в DHT не сохранилась";

// The loop's own state, kept on its thread.
struct HostLoop {
  HostLoopArgs args;
  NetSettings settings;
  // Its candidates are the addresses each publication writes until the stop phase; stun_keep_alive
  // edits them when the mapping changes.
  NatProbeResult probe;
  // Empty when no client could be had; reading and publishing are then skipped, while the STUN and
  // UPnP upkeep goes on.
  DhtHandle dht;
  std::optional<SockAddr> relay;
  platform::MonoTime last_keep_alive;
  std::optional<platform::MonoTime> last_publication;  // none: due at once
  platform::MonoTime last_renewal;
  std::optional<platform::MonoTime> last_registration;  // none: due at once
  std::optional<platform::MonoTime> relay_window_end;
  // Time stamp of the latest helper record acted on, in Unix milliseconds; a record that is not
  // newer is ignored.
  std::int64_t newest_helper_ts = 0;

  void start_phase();
  void pass();
  void stop_phase();
  void read_helper_record();
  void register_with_relay();
  void stun_keep_alive();
  void republish();
  void renew_mapping();
  // An empty `since` counts as elapsed, which is how a step is made due at once. With a 10 s
  // period, a stamp 9.9 s old gives false and one 10 s old gives true.
  bool elapsed(const std::optional<platform::MonoTime>& since, std::chrono::milliseconds period) const {
    return !since || args.clock->now() - *since >= period;
  }
};

void send_probe(Sock& sock, std::uint8_t kind, const RoomId& room, const SockAddr& to) {
  ProbePacket probe{kind, room};
  auto datagram = probe.encode();
  sock_send_to(sock, datagram, to);
}

void HostLoop::start_phase() {
  probe = nat_probe(args.sock, args.params.loopback, true, settings, args.timings.stun);
  // Filled in before the DHT work, so the page can show the NAT result while the publication is
  // still running.
  args.status->update([&](InternetStatus::Fields& s) {
    s.nat = nat_class_text(probe.nat);
    s.ipv6 = probe.ipv6;
    s.upnp = probe.upnp.has_value();
    s.reach = reach_kind_text(reach_kind(probe.nat, probe.upnp.has_value(), probe.ipv6));
  });
  if (auto client = shared_dht(args.params.dht)) {
    dht = *client;
  } else {
    args.status->update([&](InternetStatus::Fields& s) { s.error = client.error(); });
  }
  bool published = publish_host_record(dht, args.params, args.keys, probe.candidates, args.unix_ms(),
                                       args.timings.publish_attempts);
  p2p_log("хост: порт " + std::to_string(socket_port(*args.sock)) + ", NAT " +
          std::string(nat_class_text(probe.nat)) + ", IPv6 " + log_flag(probe.ipv6) + ", UPnP " +
          log_flag(probe.upnp.has_value()) + ", DHT " + log_flag(published) + ", адреса " +
          log_addresses(probe.candidates));
  args.status->update([&](InternetStatus::Fields& s) {
    s.dht = published;
    s.state = published ? "ready" : "lan";
    // An error from getting the client is kept, as it tells more than the failed write that
    // follows from it.
    if (!published && !s.error) s.error = NOT_STORED;
  });
  relay = resolve_relay(args.params.relay);
  last_keep_alive = last_renewal = args.clock->now();
  // Stamped even if the publication failed: the next one comes a full period later, or sooner if
  // the mapping changes.
  last_publication = args.clock->now();
}

void HostLoop::read_helper_record() {
  if (!dht) return;
  auto found = read_record(*dht, args.keys, RecordRole::client, HOST_RECORD_MAX_AGE_MS);
  if (!found || found->second <= newest_helper_ts) return;
  newest_helper_ts = found->second;
  // Whole seconds, cut towards zero: a record stamped 2500 ms behind this clock gives 2. The time
  // the record took to be read counts as skew too.
  std::int64_t skew = (args.unix_ms() - found->second) / 1000;
  p2p_log("хост: запись помощника (часы расходятся на " + std::to_string(skew) + " с), адреса " +
          log_addresses(found->first.addrs) + " → пробивка");
  // By default a punch lasts 40 rounds of 250 ms, about 10 s, so it gets its own thread instead of
  // holding up the passes. It works on copies of the addresses and the socket handle.
  shell::start_background("host-punch", [addresses = found->first.addrs, sock = args.sock, room = args.keys.room_id,
                                         rounds = args.timings.punch_rounds,
                                         gap = args.timings.punch_gap](std::stop_token stop) {
    host_punch(addresses, sock, room, rounds, gap, stop);
  });
  // Each newer record that names a relay moves the end of the window on, so registrations continue
  // while the helper keeps publishing.
  if (relay && found->first.relay) relay_window_end = args.clock->now() + args.timings.relay_window;
}

void HostLoop::register_with_relay() {
  if (!relay || !relay_window_end || args.clock->now() >= *relay_window_end) return;
  if (!elapsed(last_registration, args.timings.relay_every)) return;
  send_probe(*args.sock, 'R', args.keys.room_id, *relay);
  last_registration = args.clock->now();
}

void HostLoop::stun_keep_alive() {
  if (args.params.loopback || !elapsed(last_keep_alive, args.timings.stun_keep_alive)) return;
  // Stamped before the steps that can fail, so a server that does not resolve or answer is tried
  // again after a full period, not on the next pass.
  last_keep_alive = args.clock->now();
  if (settings.stun_servers.empty()) return;
  auto host_port = split_host_port(settings.stun_servers.front());
  if (!host_port) return;
  auto resolved = platform::resolve_host(host_port->first, host_port->second);
  if (!resolved) return;
  auto v4 = std::find_if(resolved->begin(), resolved->end(), [](const SockAddr& a) { return a.ip.is_v4(); });
  if (v4 == resolved->end()) return;
  auto answer = net_block_on(stun_transaction(args.sock, *v4, args.timings.stun), std::nullopt);
  // No answer leaves the known mapping in place; only a different address goes on.
  if (!answer || !*answer || (probe.mapped && **answer == *probe.mapped)) return;
  // The old mapping is replaced, not kept beside the new one: if the mapped port moves from 40000
  // to 40007, the entry with 40000 goes.
  if (probe.mapped) std::erase(probe.candidates, *probe.mapped);
  probe.candidates.push_back(**answer);
  probe.mapped = **answer;
  // Makes republish, which comes later in the same pass, write the new address at once.
  last_publication.reset();
}

void HostLoop::republish() {
  if (!dht || !elapsed(last_publication, args.timings.republish)) return;
  last_publication = args.clock->now();
  bool published = publish_host_record(dht, args.params, args.keys, probe.candidates, args.unix_ms(),
                                       args.timings.publish_attempts);
  args.status->update([&](InternetStatus::Fields& s) { s.dht = published; });
}

void HostLoop::renew_mapping() {
  if (!elapsed(last_renewal, args.timings.upnp_renewal)) return;
  last_renewal = args.clock->now();
  if (probe.upnp) (void)probe.upnp->renew();
}

// The order matters: reading the record first lets a new relay window get its registration in this
// pass, and the STUN check must precede republish. The stop flag is read between passes, so a stop
// waits for the current work and the pause.
void HostLoop::pass() {
  read_helper_record();
  register_with_relay();
  stun_keep_alive();
  republish();
  renew_mapping();
  args.clock->sleep(args.timings.pass);
}

// Overwrites the host's record with an empty address list, so helpers stop finding addresses to
// dial, then gives up the UPnP mapping. Without a DHT client the first step does nothing.
void HostLoop::stop_phase() {
  publish_host_record(dht, args.params, args.keys, {}, args.unix_ms(), args.timings.publish_attempts);
  if (probe.upnp) (void)probe.upnp->remove();
}

}  // namespace

InternetStatus::InternetStatus(bool relay_resolved) { fields_.relay = relay_resolved; }

InternetStatus::Fields InternetStatus::get() const {
  std::lock_guard held(lock_);
  return fields_;
}

// `change` runs under the lock, which is not recursive: calling this object's other methods from
// it would deadlock.
void InternetStatus::update(const std::function<void(Fields&)>& change) {
  std::lock_guard held(lock_);
  change(fields_);
}

Json InternetStatus::to_json() const {
  // Works from one snapshot, so the fields belong together and the lock is not held while the JSON
  // is built.
  Fields s = get();
  Json out = Json::object();
  out["state"] = s.state;
  out["reach"] = s.reach;
  out["nat"] = s.nat;
  out["ipv6"] = s.ipv6;
  out["upnp"] = s.upnp;
  out["dht"] = s.dht;
  out["relay"] = s.relay;
  out["error"] = core::optional_json(s.error);
  return out;
}

std::int64_t real_unix_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void HostLoopDone::raise() {
  {
    // Set under the lock, so a waiter cannot miss the notification between testing done_ and going
    // to sleep.
    std::lock_guard held(lock_);
    done_ = true;
  }
  raised_.notify_all();
}

bool HostLoopDone::wait(std::chrono::milliseconds timeout) const {
  std::unique_lock held(lock_);
  // Returns the value of done_ at the end, so spurious wake-ups do not count and a call after
  // raise returns true at once.
  return raised_.wait_for(held, timeout, [&] { return done_; });
}

bool publish_host_record(const DhtHandle& dht, const P2pParams& params, const PairingKeys& keys,
                         const std::vector<SockAddr>& addresses, std::int64_t unix_ms, int attempts) {
  if (!dht) return false;
  // Built once, so every attempt writes the same time stamp.
  Record record{static_cast<std::uint64_t>(unix_ms), addresses, params.relay};
  for (int i = 0; i < attempts; ++i) {
    if (write_record(*dht, keys, RecordRole::host, record)) return true;
  }
  return false;
}

void host_punch(std::vector<SockAddr> addresses, SockHandle sock, RoomId room, int rounds,
                std::chrono::milliseconds gap, std::stop_token stop) {
  std::mutex lock;
  std::condition_variable_any woken;
  for (int i = 0; i < rounds && !stop.stop_requested(); ++i) {
    for (const SockAddr& address : addresses) send_probe(*sock, 'P', room, address);
    std::unique_lock held(lock);
    // Nothing notifies this condition; the wait is a pause that ends after `gap` or as soon as a
    // stop is requested.
    woken.wait_for(held, stop, gap, [] { return false; });
  }
}

void host_publish(HostLoopArgs args) {
  // Read before args is moved into the loop below.
  NetSettings settings = args.settings ? *args.settings : net_settings();
  HostLoop loop;
  loop.args = std::move(args);
  loop.settings = std::move(settings);
  loop.start_phase();
  while (!loop.args.stop->load()) loop.pass();
  loop.stop_phase();
}

std::shared_ptr<HostLoopDone> start_host_publish(HostLoopArgs args) {
  auto done = std::make_shared<HostLoopDone>();
  shell::start_background("host-internet", [args = std::move(args), done](std::stop_token) mutable {
    host_publish(std::move(args));
    // Raised after the stop phase, so whoever waits knows that the withdrawal has been attempted.
    done->raise();
  });
  return done;
}

}  // namespace quorvant::p2p
