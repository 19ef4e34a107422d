/*
 * Finds out how a UDP socket can be reached from outside. nat_probe gathers local addresses, has
 * query_all run one STUN transaction per server at the same time, turns the answers into a NAT
 * class and may map the port at the gateway. Each transaction is a coroutine over a StunRun, which
 * resends on a timer and works on a strand of the network runtime. The calling thread meanwhile
 * blocks on futures, so it must not be one of the runtime's workers.
 */
#include "p2p/nat_probe.h"

#include <future>
#include <memory>

#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "p2p/net_runtime.h"
#include "p2p/path_kind.h"
#include "platform/random.h"

namespace quorvant::p2p {
namespace {

namespace asio = boost::asio;
using Reply = std::optional<SockAddr>;

// One STUN transaction's state, kept alive by its timer's handlers until it answers.
class StunRun : public std::enable_shared_from_this<StunRun> {
 public:
  StunRun(SockHandle sock, SockAddr server, StunTimings timings, std::move_only_function<void(Reply)> done)
      : sock_(std::move(sock)), server_(server), timings_(timings), strand_(asio::make_strand(p2p_runtime())),
        timer_(strand_), done_(std::move(done)) {}

  void start() {
    platform::fill_random(id_);
    // Registered before anything is sent, so that even the quickest answer finds its slot.
    sock_->stun_register(id_, slot_);
    // A filled slot ends the current wait early.
    slot_->on_filled([weak = weak_from_this()] {
      // The run owns the slot, so a strong pointer in the slot's callback would form a cycle. The
      // cancel goes through the strand because a timer must not be used from two threads at once.
      if (auto self = weak.lock()) asio::post(self->strand_, [self] { self->timer_.cancel(); });
    });
    asio::post(strand_, [self = shared_from_this()] { self->send(); });
  }

 private:
  void send() {
    // Notices an answer that came while no wait was pending. One that comes later in send() queues
    // its cancel behind it on the strand and so finds the wait pending.
    if (finish_if_filled()) return;
    sock_send_to(*sock_, stun_binding_request(id_), server_);
    ++sent_;
    timer_.expires_after(timings_.interval);
    timer_.async_wait([self = shared_from_this()](boost::system::error_code) { self->after_wait(); });
  }

  void after_wait() {
    if (finish_if_filled()) return;
    if (timer_.expiry() > asio::steady_timer::clock_type::now()) return;  // woken early, answer not yet in
    // With the defaults, requests go out at about 0, 500, 1000 and 1500 ms and the run gives up at
    // about 2000 ms: the last send gets a full wait too.
    if (sent_ < timings_.sends) return send();
    sock_->stun_remove(id_);
    finish(std::nullopt);
  }

  bool finish_if_filled() {
    // An empty outer optional means nothing has come yet, an empty inner one that the slot was
    // filled without an address.
    auto result = slot_->result();
    if (!result) return false;
    finish(*result);  // filled empty (malformed response): like no answer
    return true;
  }

  void finish(Reply reply) {
    if (!done_) return;
    // Taken out and cleared before the call, so a second finish does nothing.
    auto done = std::move(done_);
    done_ = nullptr;
    done(reply);
  }

  SockHandle sock_;
  SockAddr server_;
  StunTimings timings_;
  asio::strand<asio::io_context::executor_type> strand_;
  asio::steady_timer timer_;
  std::move_only_function<void(Reply)> done_;
  StunId id_{};
  std::shared_ptr<StunSlot> slot_ = std::make_shared<StunSlot>();
  int sent_ = 0;
};

void add_candidate(std::vector<SockAddr>& candidates, const SockAddr& address) {
  if (std::find(candidates.begin(), candidates.end(), address) == candidates.end()) candidates.push_back(address);
}

// Asks every server at once from the runtime and waits for all of them, in server order.
std::vector<StunAnswer> query_all(const SockHandle& sock, const std::vector<SockAddr>& servers, StunTimings timings) {
  std::vector<std::future<Reply>> replies;
  for (const SockAddr& server : servers)
    replies.push_back(asio::co_spawn(p2p_runtime(), stun_transaction(sock, server, timings), asio::use_future));
  std::vector<StunAnswer> answers;
  // The futures are read in server order, whatever order the replies came in, so the first answer
  // belongs to the earliest listed server that answered, not to the fastest.
  for (size_t i = 0; i < servers.size(); ++i) {
    try {
      if (Reply mapped = replies[i].get()) answers.push_back({servers[i].ip, *mapped});
    } catch (const std::exception&) {
      // a failed task counts as no answer
    }
  }
  return answers;
}

// Maps the port, keeps the mapping when the external address is a public IPv4, else deletes it.
std::optional<UpnpMapping> map_port(const SockAddr& internal, const NetSettings& settings,
                                    std::vector<SockAddr>& candidates) {
  auto gateway = upnp_find_gateway(settings.igd_root_url, GATEWAY_SEARCH);
  if (!gateway) return std::nullopt;
  UpnpMapping mapping{*gateway, internal};
  if (!mapping.renew()) return std::nullopt;
  auto external = upnp_external_address(*gateway);
  auto ip = external ? IpAddress::parse(*external) : std::nullopt;
  // A gateway that itself sits behind another NAT reports a shared or private address, which peers
  // outside could not use as a candidate.
  if (ip && ip->is_v4() && !is_non_public_ipv4(*ip)) {
    add_candidate(candidates, {*ip, internal.port});
    return mapping;
  }
  (void)mapping.remove();
  return std::nullopt;
}

}  // namespace

std::string_view nat_class_text(NatClass nat) {
  switch (nat) {
    case NatClass::none: return "none";
    case NatClass::easy: return "easy";
    case NatClass::hard: return "hard";
    case NatClass::udp_blocked: return "udp_blocked";
    case NatClass::unknown: return "unknown";
  }
  return "unknown";
}

std::string_view reach_kind_text(ReachKind reach) {
  switch (reach) {
    case ReachKind::direct: return "direct";
    case ReachKind::punch: return "punch";
    case ReachKind::relay: return "relay";
    case ReachKind::blocked: return "blocked";
  }
  return "relay";
}

std::optional<IpAddress> local_address(IpFamily family, const NetSettings& settings) {
  auto target = SockAddr::parse(family == IpFamily::v4 ? settings.resolver_v4 : settings.resolver_v6);
  if (!target || (target->ip.family != family)) return std::nullopt;
  return source_address_to(*target);
}

std::optional<IpAddress> source_address_to(const SockAddr& target) {
  IpFamily family = target.ip.family;
  auto socket = platform::UdpSocket::create(family);
  if (!socket || !socket->bind({IpAddress{family, {}}, 0}) || !socket->connect(target)) return std::nullopt;
  auto local = socket->local_address();
  if (!local) return std::nullopt;
  return local->ip;
}

asio::awaitable<Reply> stun_transaction(SockHandle sock, SockAddr server, StunTimings timings) {
  auto initiate = [sock = std::move(sock), server, timings](auto handler) mutable {
    auto executor = asio::get_associated_executor(handler, p2p_runtime().get_executor());
    auto done = [handler = std::move(handler), executor](Reply reply) mutable {
      // StunRun calls this on its own strand; posting resumes the waiting coroutine on its own
      // executor instead. The handler is moved along, which makes the callback move-only.
      asio::post(executor, [handler = std::move(handler), reply]() mutable { handler(reply); });
    };
    std::make_shared<StunRun>(std::move(sock), server, timings, std::move(done))->start();
  };
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(Reply)>(std::move(initiate), asio::use_awaitable);
}

NatClass classify_nat(const std::optional<IpAddress>& local, std::span<const StunAnswer> answers) {
  if (answers.empty()) return NatClass::udp_blocked;
  std::vector<StunAnswer> kept;
  for (const StunAnswer& answer : answers) {
    // Two names may resolve to one server, and its repeated answers say nothing about other
    // destinations, so the first answer per server address counts.
    bool seen = std::any_of(kept.begin(), kept.end(), [&](const StunAnswer& k) { return k.server == answer.server; });
    if (!seen) kept.push_back(answer);
  }
  if (local && *local == kept.front().mapped.ip) return NatClass::none;
  if (kept.size() < 2) return NatClass::unknown;
  // Address and port must both match: port 40000 seen by two servers gives easy, 40000 and 40001
  // give hard.
  bool all_equal = std::all_of(kept.begin(), kept.end(), [&](const StunAnswer& k) { return k.mapped == kept.front().mapped; });
  return all_equal ? NatClass::easy : NatClass::hard;
}

ReachKind reach_kind(NatClass nat, bool upnp, bool ipv6) {
  if (upnp || ipv6 || nat == NatClass::none) return ReachKind::direct;
  if (nat == NatClass::easy) return ReachKind::punch;
  if (nat == NatClass::udp_blocked) return ReachKind::blocked;
  return ReachKind::relay;
}

bool is_non_public_ipv4(const IpAddress& ip) {
  // The local-network ranges plus the shared address space of carrier-grade NAT.
  const auto& b = ip.bytes;
  // Reads the first two bytes as IPv4, so callers check the family first. The mask keeps the top
  // two bits of the second byte: 64 to 127 match, 128 does not.
  return is_local_address(ip) || (b[0] == 100 && (b[1] & 0xc0) == 64);
}

std::uint16_t socket_port(const Sock& sock) {
  auto local = sock.local_address();
  return local ? local->port : 0;
}

NatProbeResult nat_probe(const SockHandle& sock, bool local_test, bool upnp, const NetSettings& settings,
                         StunTimings timings) {
  if (on_p2p_runtime_worker()) detail::blocked_on_worker();
  NatProbeResult result;
  std::uint16_t port = socket_port(*sock);
  if (local_test) {
    result.candidates = {{IpAddress::v4(127, 0, 0, 1), port}};
    result.nat = NatClass::none;
    return result;
  }
  auto local_v4 = local_address(IpFamily::v4, settings);
  if (local_v4) result.candidates.push_back({*local_v4, port});
  auto local_v6 = local_address(IpFamily::v6, settings);
  // The top three bits must be 001, which is 2000::/3: link-local fe80 gives 0xe0 and is left out.
  // A socket without IPv6 could not receive at such an address.
  if (local_v6 && (local_v6->bytes[0] & 0xe0) == 0x20 && sock->dual()) {
    add_candidate(result.candidates, {*local_v6, port});
    result.ipv6 = true;
  }
  std::vector<SockAddr> servers;
  for (const std::string& text : settings.stun_servers) {
    if (auto server = resolve_first_ipv4(text)) servers.push_back(*server);
  }
  std::vector<StunAnswer> answers = query_all(sock, servers, timings);
  result.nat = classify_nat(local_v4, answers);
  if (!answers.empty()) {
    result.mapped = answers.front().mapped;
    add_candidate(result.candidates, answers.front().mapped);
  }
  if (upnp && local_v4) result.upnp = map_port({*local_v4, port}, settings, result.candidates);
  return result;
}

}  // namespace quorvant::p2p
