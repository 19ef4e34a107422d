// The probe's DHT check: a fresh node stores a test item under a fresh key, a second fresh node
// reads it back.
#include <chrono>
#include <string_view>

#include "core/json.h"
#include "p2p/net_probe.h"
#include "platform/clock.h"
#include "platform/random.h"

namespace quorvant::p2p {
namespace {

constexpr std::string_view TEST_VALUE = "quorvant-probe";

// A second node's read of the item; false when it cannot start or join, or finds no such value.
bool read_back(const DhtNodeMaker& make_node, const DhtSeed& seed, const DhtBytes& value) {
  auto node = make_node();
  if (!node) return false;
  bool found = false;
  if ((*node)->bootstrap()) {
    auto item = (*node)->get_latest_item(seed);
    found = item && item->value == value;
  }
  (*node)->shutdown();
  return found;
}

}  // namespace

Json probe_dht_with(const DhtNodeMaker& make_node) {
  auto start = platform::monotonic_now();
  auto node = make_node();
  if (!node) return Json{{"error", node.error()}, {"ok", false}};
  bool joined = (*node)->bootstrap();
  std::uint64_t bootstrap_ms = platform::ms_since(start);
  if (!joined) {
    (*node)->shutdown();
    return Json{{"bootstrap_ms", bootstrap_ms}, {"error", "нет связи с DHT"}, {"ok", false}};
  }
  DhtSeed seed{};
  platform::fill_random(seed);
  DhtBytes value(TEST_VALUE.begin(), TEST_VALUE.end());
  auto seq = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  auto put_start = platform::monotonic_now();
  auto put = (*node)->put_item(seed, value, seq.count());
  std::uint64_t put_ms = platform::ms_since(put_start);
  if (!put) {
    (*node)->shutdown();
    return Json{{"bootstrap_ms", bootstrap_ms}, {"error", put.error()}, {"ok", false}};
  }
  auto get_start = platform::monotonic_now();
  bool ok = read_back(make_node, seed, value);
  std::uint64_t get_ms = platform::ms_since(get_start);
  (*node)->shutdown();
  return Json{{"bootstrap_ms", bootstrap_ms}, {"get_ms", get_ms}, {"ok", ok}, {"put_ms", put_ms}};
}

Json probe_dht(const NetSettings& settings) {
  DhtNodeOptions options = dht_node_options(settings);
  return probe_dht_with([options] { return DhtNode::create(options); });
}

}  // namespace quorvant::p2p
