// The search's two threads: the LAN broadcast and the DHT route (the host's record, the
// helper's own record and the punch probes).
#include "p2p/helper_search.h"

#include <array>
#include <condition_variable>
#include <mutex>

#include "p2p/p2p_log.h"
#include "p2p/rendezvous.h"
#include "platform/clock.h"
#include "platform/udp_socket.h"

namespace quorvant::p2p {
namespace {

using namespace search_events;
using platform::IpAddress;

// Sleeps `period` unless `token` asks to stop first.
void pause(std::stop_token token, std::chrono::milliseconds period) {
  // The mutex is local and nobody notifies the condition, so only the period or a stop request
  // ends the wait; the constant false predicate sends spurious wakeups back to sleep.
  std::mutex lock;
  std::condition_variable_any woken;
  std::unique_lock held(lock);
  woken.wait_for(held, token, period, [] { return false; });
}

// The sender of a 21-byte "A" probe with `room` arriving within `wait`; nullopt otherwise.
std::optional<SockAddr> lan_answer(platform::UdpSocket& socket, const RoomId& room, std::chrono::milliseconds wait) {
  // The deadline is fixed once, so unrelated packets use up the wait instead of extending it: with
  // a wait of 500 ms and a stray packet after 200 ms, the next receive gets 300 ms.
  auto until = platform::monotonic_now() + wait;
  std::array<std::uint8_t, 64> buffer{};
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - platform::monotonic_now());
    if (left <= std::chrono::milliseconds::zero()) return std::nullopt;
    auto got = socket.receive_from(buffer, left);
    if (!got) return std::nullopt;
    auto probe = ProbePacket::parse(std::span(buffer.data(), got->size));
    if (probe && probe->kind == 'A' && probe->room == room) return platform::canonical_address(got->source);
  }
}

std::int64_t unix_ms_now() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Up to `record_limit` of reads of the host's record; nullopt when stopped or not found (then
// `Fatal` has been sent).
std::optional<Record> read_host_record(const FindHostArgs& args, DhtHandleBase& dht, std::stop_token token) {
  auto t0 = platform::monotonic_now();
  p2p_log("помощник: ищу ПК по коду");
  // Two signals end the loop: the flag shared with the search and the thread's own token. Only the
  // token cuts a pause short, so the flag can go unnoticed for up to one `record_poll`.
  while (!args.stop->load() && !token.stop_requested()) {
    if (auto found = read_record(dht, args.keys, RecordRole::host, HELPER_RECORD_MAX_AGE_MS)) {
      p2p_log("помощник: ПК найден за " + log_duration(platform::monotonic_now() - t0) + ", его адреса " +
              log_addresses(found->first.addrs));
      return found->first;
    }
    // Checked only after a read has found nothing, so a record that arrives past the limit is
    // still used, and a slow read can push the failure beyond it.
    if (platform::monotonic_now() - t0 > args.timings.record_limit) {
      args.sender.send(Fatal{HOST_NOT_FOUND_MESSAGE});
      return std::nullopt;
    }
    pause(token, args.timings.record_poll);
  }
  return std::nullopt;
}

void publish_own_record(const FindHostArgs& args, DhtHandleBase& dht, const std::vector<SockAddr>& candidates) {
  // The wall clock stamps the record because another PC reads it; the monotonic clock used for the
  // waits here means nothing on a different machine.
  Record own{static_cast<std::uint64_t>(unix_ms_now()), candidates, args.relay};
  if (auto written = write_record(dht, args.keys, RecordRole::client, own)) {
    p2p_log("помощник: своя запись в DHT сохранена");
  } else {
    p2p_log("помощник: своя запись не сохранилась: " + written.error());
  }
}

}  // namespace

void lan_broadcast_probe(SearchSender sender, std::shared_ptr<std::atomic<bool>> stop, RoomId room,
                         SearchTimings timings, std::stop_token token) {
  auto socket = platform::UdpSocket::create(platform::IpFamily::v4);
  if (!socket || !socket->bind({IpAddress{}, 0})) return;
  (void)socket->set_broadcast(true);  // without it the sends fail, which is ignored too
  auto probe = ProbePacket{'P', room}.encode();
  SockAddr everyone{IpAddress::v4(255, 255, 255, 255), LAN_DISCOVERY_PORT};
  for (int i = 0; i < timings.lan_probes && !stop->load() && !token.stop_requested(); ++i) {
    (void)socket->send_to(probe, everyone);
    // Each round spends up to `lan_wait` listening before the next broadcast, even if the send
    // failed: three probes with waits of 1 s end after about 3 s without an answer.
    if (auto host = lan_answer(*socket, room, timings.lan_wait)) {
      sender.send(Found{*host});
      return;
    }
  }
}

void helper_find_host(FindHostArgs args, std::stop_token token) {
  auto dht = shared_dht(args.dht);
  if (!dht) {
    args.sender.send(Fatal{dht.error()});
    return;
  }
  std::optional<Record> host = read_host_record(args, **dht, token);
  if (!host) return;
  // Sent before the NAT probe and the first publication, so attempts on the host's addresses need
  // not wait for either.
  for (const SockAddr& address : host->addrs) args.sender.send(Found{address});
  NatProbeResult own = nat_probe(args.sock, args.loopback, false);
  p2p_log("помощник: NAT " + std::string(nat_class_text(own.nat)) + ", IPv6 " + log_flag(own.ipv6) +
          ", свои адреса " + log_addresses(own.candidates));
  auto punch = ProbePacket{'P', args.keys.room_id}.encode();
  auto last_publication = platform::monotonic_now() - std::chrono::seconds(60);  // the first one is due at once
  while (!args.stop->load() && !token.stop_requested()) {
    // The first publication is immediate only while `republish` is at most 60 s; a period of 90 s
    // would hold it back for 30 s.
    if (platform::monotonic_now() - last_publication >= args.timings.republish) {
      // Stamped before the write, so the period runs from start to start and a failed write is
      // retried only after a full period.
      last_publication = platform::monotonic_now();
      publish_own_record(args, **dht, own.candidates);
    }
    // The probes leave from the socket the QUIC endpoint also uses, so the NAT mappings they open
    // are the ones the connection attempts need. A publication in the same round delays them until
    // it returns.
    for (const SockAddr& address : host->addrs) sock_send_to(*args.sock, punch, address);
    pause(token, args.timings.punch_every);
  }
}

}  // namespace quorvant::p2p
