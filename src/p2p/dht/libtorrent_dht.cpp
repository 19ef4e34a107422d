// The only translation unit that includes libtorrent: its headers are heavy, and nothing else of
// the program should see them.
#include "p2p/dht/libtorrent_dht.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <iterator>
#include <map>
#include <mutex>
#include <numeric>

#include <libtorrent/alert_types.hpp>
#include <libtorrent/bencode.hpp>
#include <libtorrent/kademlia/ed25519.hpp>
#include <libtorrent/kademlia/item.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/settings_pack.hpp>

namespace quorvant::p2p {
namespace {
using PublicKey = std::array<char, 32>;

// Makes the comma-separated form libtorrent's settings expect: "a" and "b" give "a,b", an empty
// list gives an empty string.
std::string join(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "" : ",") + item;
  return out;
}

lt::settings_pack node_settings(const DhtNodeOptions& options) {
  lt::settings_pack pack;
  pack.set_bool(lt::settings_pack::enable_dht, true);
  pack.set_bool(lt::settings_pack::enable_lsd, false);
  pack.set_bool(lt::settings_pack::enable_upnp, false);
  pack.set_bool(lt::settings_pack::enable_natpmp, false);
  pack.set_str(lt::settings_pack::listen_interfaces, join(options.listen_interfaces));
  pack.set_str(lt::settings_pack::dht_bootstrap_nodes, join(options.bootstrap_nodes));
  // The pump sees only what this mask lets through. Without the status category the start would
  // not learn of an opened socket, and without the dht category a put would wait out its limit.
  pack.set_int(lt::settings_pack::alert_mask,
               lt::alert_category::dht | lt::alert_category::status | lt::alert_category::error);
  // In a test network many nodes share an address and have ids that do not match it; these checks
  // would turn them away.
  if (options.test_network) {
    pack.set_bool(lt::settings_pack::dht_restrict_routing_ips, false);
    pack.set_bool(lt::settings_pack::dht_restrict_search_ips, false);
    pack.set_bool(lt::settings_pack::dht_ignore_dark_internet, false);
    pack.set_bool(lt::settings_pack::dht_enforce_node_id, false);
    // Every node of a loopback swarm shares one address, which the per-address limits would ban.
    pack.set_int(lt::settings_pack::dht_block_ratelimit, 1'000'000);
    pack.set_int(lt::settings_pack::dht_upload_rate_limit, 100'000'000);
  }
  return pack;
}

struct Keys {
  lt::dht::public_key pk;
  lt::dht::secret_key sk;
};

// The pair follows from the seed alone, so the same seed leads to the same public key and the same
// item in the DHT.
Keys key_pair(const DhtSeed& seed) {
  std::array<char, 32> raw;
  std::copy(seed.begin(), seed.end(), raw.begin());
  auto [pk, sk] = lt::dht::ed25519_create_keypair(raw);
  // Overwrites the local copy of the seed once the keys are made; the caller's seed is untouched.
  std::fill(raw.begin(), raw.end(), 0);
  return {pk, sk};
}

// Callers waiting for alerts with a key: each registers a slot before it asks libtorrent, the
// pump fills every slot of the key, and a caller that times out removes its own.
template <class Key, class Result>
class Waiters {
 public:
  using Slot = std::shared_ptr<std::optional<Result>>;
  // Caller and map share the slot, so the caller can still read it after fill has erased the map's
  // entry. The multimap lets several callers wait for one key.
  Slot add(const Key& key) {
    auto slot = std::make_shared<std::optional<Result>>();
    slots_.emplace(key, slot);
    return slot;
  }
  // With no one waiting this does nothing, which is what happens to an answer that comes after its
  // caller timed out.
  void fill(const Key& key, const Result& result) {
    auto [first, last] = slots_.equal_range(key);
    for (auto it = first; it != last; ++it) *it->second = result;
    slots_.erase(first, last);
  }
  // Compares the slot pointer, not only the key, so that other callers waiting for the same key
  // keep their places.
  void remove(const Key& key, const Slot& slot) {
    auto [first, last] = slots_.equal_range(key);
    for (auto it = first; it != last; ++it) {
      if (it->second == slot) {
        slots_.erase(it);
        return;
      }
    }
  }

 private:
  std::multimap<Key, Slot> slots_;
};

// Shared between the pump job, which files the results of alerts, and the node's methods, which
// wait for them.
struct DhtSession {
  explicit DhtSession(const DhtServices& services) : services(services) {}
  const DhtServices services;
  std::unique_ptr<lt::session> session;
  shell::JobId pump = 0;
  bool pump_started = false;

  // Everything below is guarded by `lock`; `changed` is notified whenever any of it changes.
  std::mutex lock;
  std::condition_variable changed;
  bool stopped = false;
  bool bootstrap_done = false;
  std::uint16_t udp_port = 0;
  std::vector<std::string> failed_interfaces;
  std::string listen_error;
  Waiters<std::pair<PublicKey, std::int64_t>, int> puts;
  Waiters<PublicKey, std::optional<DhtItem>> gets;
  // A stats alert carries no key of its own, so its waiters use the constant 0 and one answer
  // serves them all.
  Waiters<int, int> stats;

  void handle(lt::alert* alert);
  void pump_alerts(std::stop_token stop);
  // Waits on `changed` until `ready()` or the deadline or shutdown; true when ready.
  template <class Pred>
  bool wait(std::unique_lock<std::mutex>& held, platform::MonoTime deadline, Pred ready) {
    // The wait also ends on shutdown or timeout, so ready() is asked once more: a result that is
    // there counts even then, and without one the answer is false.
    return changed.wait_until(held, deadline, [&] { return stopped || ready(); }) && ready();
  }
};

// Called with `lock` held. The alerts belong to libtorrent and last only until the next
// pop_alerts, so what is needed is copied out here.
void DhtSession::handle(lt::alert* alert) {
  if (auto* a = lt::alert_cast<lt::dht_put_alert>(alert)) {
    puts.fill({a->public_key, a->seq}, a->num_success);
  } else if (auto* a = lt::alert_cast<lt::dht_mutable_item_alert>(alert)) {
    // Earlier answers of a lookup may hold an older item; only the final one is passed on, so
    // waiters do not settle for a stale value.
    if (!a->authoritative) return;
    // Stays empty when the lookup found no string item. The slot is filled all the same, so the
    // caller gets "nothing found" without waiting out its limit.
    std::optional<DhtItem> found;
    if (a->item.type() == lt::entry::string_t) {
      const std::string& bytes = a->item.string();
      found = DhtItem{a->seq, DhtBytes(bytes.begin(), bytes.end())};
    }
    gets.fill(a->key, found);
  } else if (auto* a = lt::alert_cast<lt::dht_stats_alert>(alert)) {
    // Adds up the buckets: 8, 8 and 3 nodes give 19.
    int nodes = std::accumulate(a->routing_table.begin(), a->routing_table.end(), 0,
                                [](int sum, const lt::dht_routing_bucket& b) { return sum + b.num_nodes; });
    stats.fill(0, nodes);
  } else if (lt::alert_cast<lt::dht_bootstrap_alert>(alert)) {
    bootstrap_done = true;
  } else if (auto* a = lt::alert_cast<lt::listen_succeeded_alert>(alert)) {
    // The UDP socket is reported under the uTP type. The first port is kept; later sockets do not
    // change it.
    if (a->socket_type == lt::socket_type_t::utp && udp_port == 0) udp_port = static_cast<std::uint16_t>(a->port);
  } else if (auto* a = lt::alert_cast<lt::listen_failed_alert>(alert)) {
    failed_interfaces.emplace_back(a->listen_interface());
    listen_error = a->error.message();
  }
}

void DhtSession::pump_alerts(std::stop_token stop) {
  std::vector<lt::alert*> alerts;
  while (!stop.stop_requested()) {
    // The short wait bounds how late a stop request is noticed. `lock` is not held here, so
    // callers can register and send requests meanwhile.
    session->wait_for_alert(lt::milliseconds(100));
    session->pop_alerts(&alerts);
    if (alerts.empty()) continue;
    {
      std::lock_guard held(lock);
      for (lt::alert* alert : alerts) handle(alert);
    }
    // Notified after the lock is released, once per batch, so that woken callers can take the lock
    // right away.
    changed.notify_all();
  }
}

class LibtorrentDhtNode final : public DhtNode {
 public:
  explicit LibtorrentDhtNode(std::unique_ptr<DhtSession> impl) : impl_(std::move(impl)) {}
  // The pump uses the DhtSession through a plain pointer, so shutdown must end it before impl_ is
  // destroyed.
  ~LibtorrentDhtNode() override { shutdown(); }
  LibtorrentDhtNode(const LibtorrentDhtNode&) = delete;
  LibtorrentDhtNode& operator=(const LibtorrentDhtNode&) = delete;

  bool bootstrap(std::chrono::milliseconds settle) override;
  int routing_table_size() override;
  std::uint16_t udp_port() const override;
  DhtNodeSettings settings() const override;
  std::expected<void, std::string> put_item(const DhtSeed& seed, const DhtBytes& value, std::int64_t seq) override;
  std::optional<DhtItem> get_latest_item(const DhtSeed& seed) override;
  void shutdown() override;

 private:
  platform::MonoTime now() const { return impl_->services.monotonic_now(); }
  std::unique_ptr<DhtSession> impl_;
};

}  // namespace

std::expected<std::shared_ptr<DhtNode>, std::string> start_libtorrent_dht(const DhtNodeOptions& options,
                                                                          const DhtServices& services) {
  auto impl = std::make_unique<DhtSession>(services);
  try {
    impl->session = std::make_unique<lt::session>(lt::session_params(node_settings(options)));
  } catch (const std::exception& e) {
    return std::unexpected(std::string("DHT: ") + e.what());
  }
  DhtSession* raw = impl.get();
  // From here the node owns the session: an error return below drops the node, and its destructor
  // shuts down what was started.
  auto node = std::make_shared<LibtorrentDhtNode>(std::move(impl));
  try {
    raw->pump = services.start_background("dht-alerts", [raw](std::stop_token stop) { raw->pump_alerts(stop); });
    // Set only after the start succeeded, so shutdown does not wait for a job that does not exist.
    raw->pump_started = true;
  } catch (const std::system_error& e) {
    return std::unexpected(std::string("DHT: ") + e.what());
  }
  // The sockets are opened on libtorrent's own thread; their outcome comes as alerts.
  std::unique_lock held(raw->lock);
  size_t interfaces = options.listen_interfaces.size();
  // One opened socket is enough. The wait also ends when there are as many failures as interfaces:
  // with two, a single failure keeps it waiting for the other.
  bool listening = raw->wait(held, services.monotonic_now() + std::chrono::seconds(10), [&] {
    return raw->udp_port != 0 || raw->failed_interfaces.size() >= interfaces;
  });
  if (!listening || raw->udp_port == 0) {
    // The text of the last failure, or a general one when the time ran out without any.
    std::string why = raw->listen_error.empty() ? "не удалось открыть UDP-сокет" : raw->listen_error;
    // Released before the node goes: its shutdown takes this lock, and the pump it waits for needs
    // it too.
    held.unlock();
    return std::unexpected("DHT: " + why);
  }
  return node;
}

bool LibtorrentDhtNode::bootstrap(std::chrono::milliseconds settle) {
  {
    // Held only in this block, because routing_table_size below takes the same non-recursive lock.
    std::unique_lock held(impl_->lock);
    if (!impl_->wait(held, now() + DHT_WAIT_LIMIT, [&] { return impl_->bootstrap_done; })) return false;
  }
  // The settle time starts after libtorrent's bootstrap has ended. The table is asked before the
  // deadline is tested, so even a settle of 0 gets one look; a slow answer can carry the call past
  // the deadline.
  auto deadline = now() + settle;
  while (true) {
    if (routing_table_size() > 0) return true;
    std::unique_lock held(impl_->lock);
    if (now() >= deadline || impl_->stopped) return false;
    // Pauses between two looks at the table; a shutdown ends the pause early.
    impl_->changed.wait_for(held, std::chrono::milliseconds(200), [&] { return impl_->stopped; });
  }
}

// Returns 0 for an empty table, for a node that is shut down and for an answer that did not come
// in time.
int LibtorrentDhtNode::routing_table_size() {
  std::unique_lock held(impl_->lock);
  if (impl_->stopped) return 0;
  // The slot is registered before the request, under the lock the pump needs to file results, so
  // the answer cannot slip past.
  auto slot = impl_->stats.add(0);
  impl_->session->post_dht_stats();
  if (!impl_->wait(held, now() + DHT_WAIT_LIMIT, [&] { return slot->has_value(); })) {
    impl_->stats.remove(0, slot);
    return 0;
  }
  return **slot;
}

std::uint16_t LibtorrentDhtNode::udp_port() const {
  std::lock_guard held(impl_->lock);
  return impl_->stopped ? 0 : impl_->udp_port;
}

// Reads the values back from the session and not from the options, so they show what libtorrent
// has in force.
DhtNodeSettings LibtorrentDhtNode::settings() const {
  lt::settings_pack pack = impl_->session->get_settings();
  DhtNodeSettings out;
  out.dht = pack.get_bool(lt::settings_pack::enable_dht);
  out.lsd = pack.get_bool(lt::settings_pack::enable_lsd);
  out.upnp = pack.get_bool(lt::settings_pack::enable_upnp);
  out.natpmp = pack.get_bool(lt::settings_pack::enable_natpmp);
  out.restrict_routing_ips = pack.get_bool(lt::settings_pack::dht_restrict_routing_ips);
  out.restrict_search_ips = pack.get_bool(lt::settings_pack::dht_restrict_search_ips);
  out.listen_interfaces = pack.get_str(lt::settings_pack::listen_interfaces);
  out.bootstrap_nodes = pack.get_str(lt::settings_pack::dht_bootstrap_nodes);
  return out;
}

std::expected<void, std::string> LibtorrentDhtNode::put_item(const DhtSeed& seed, const DhtBytes& value, std::int64_t seq) {
  Keys keys = key_pair(seed);
  std::string bytes(value.begin(), value.end());
  // libtorrent calls this later on its own thread, so it owns copies of the keys and the bytes.
  auto sign = [keys, bytes, seq](lt::entry& e, std::array<char, 64>& sig, std::int64_t& item_seq,
                                 const std::string& salt) {
    e = lt::entry(bytes);
    std::vector<char> encoded;
    // The signature covers the bencoded form, not the raw bytes: "abc" is signed as "3:abc".
    lt::bencode(std::back_inserter(encoded), e);
    // The caller's number is used as it is, whatever number the stored item had.
    item_seq = seq;
    sig = lt::dht::sign_mutable_item(encoded, salt, lt::dht::sequence_number(seq), keys.pk, keys.sk).bytes;
  };
  std::unique_lock held(impl_->lock);
  if (impl_->stopped) return std::unexpected(DHT_PUT_FAILED);
  // The sequence number is part of the key, so puts of different versions under one seed do not
  // take each other's results.
  std::pair<PublicKey, std::int64_t> key{keys.pk.bytes, seq};
  auto slot = impl_->puts.add(key);
  impl_->session->dht_put_item(keys.pk.bytes, sign, std::string());
  bool done = impl_->wait(held, now() + DHT_WAIT_LIMIT, [&] { return slot->has_value(); });
  if (!done) impl_->puts.remove(key, slot);
  // A result of 0 means that no node stored the item, which counts as a failure just like a
  // timeout or a shutdown.
  if (!done || **slot <= 0) return std::unexpected(DHT_PUT_FAILED);
  return {};
}

std::optional<DhtItem> LibtorrentDhtNode::get_latest_item(const DhtSeed& seed) {
  PublicKey pk = key_pair(seed).pk.bytes;
  std::unique_lock held(impl_->lock);
  if (impl_->stopped) return std::nullopt;
  auto slot = impl_->gets.add(pk);
  // The empty salt must match the one put_item uses, since the salt is part of an item's address.
  impl_->session->dht_get_item(pk, std::string());
  if (!impl_->wait(held, now() + DHT_WAIT_LIMIT, [&] { return slot->has_value(); })) {
    impl_->gets.remove(pk, slot);
    return std::nullopt;
  }
  // The outer optional says that an answer came, the inner one whether it held an item. The caller
  // sees an empty result for a timeout and for a missing item alike.
  return **slot;
}

void LibtorrentDhtNode::shutdown() {
  {
    std::lock_guard held(impl_->lock);
    // Makes a repeated call harmless, such as the destructor's after an explicit shutdown.
    if (impl_->stopped) return;
    impl_->stopped = true;
  }
  impl_->changed.notify_all();
  if (impl_->pump_started) {
    // The lock is free by now: the pump may need it to finish its batch, and waiting while holding
    // it would block both.
    impl_->services.request_background_stop(impl_->pump);
    impl_->services.wait_background(impl_->pump);
  }
  // Only after the pump has ended, because the pump calls into the session until then.
  impl_->session.reset();
}

}  // namespace quorvant::p2p
