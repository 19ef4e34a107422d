// The DHT node on libtorrent. It reaches the program's background jobs and clock only through
// DhtServices: in the module it is built into, the program's own are the ones to use, not copies.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "p2p/dht_node.h"
#include "platform/clock.h"
#include "shell/background.h"

namespace quorvant::p2p {

struct DhtServices {
  decltype(&shell::start_background) start_background;
  decltype(&shell::request_background_stop) request_background_stop;
  decltype(&shell::wait_background) wait_background;
  decltype(&platform::monotonic_now) monotonic_now;
};

// The services of the running program.
inline DhtServices program_dht_services() {
  return {&shell::start_background, &shell::request_background_stop, &shell::wait_background,
          &platform::monotonic_now};
}

// DhtNode::create on libtorrent.
std::expected<std::shared_ptr<DhtNode>, std::string> start_libtorrent_dht(const DhtNodeOptions& options,
                                                                          const DhtServices& services);

// The module that holds it: its file, looked for as open_program_module does, and its one export.
inline constexpr std::string_view DHT_MODULE_FILE = "quorvant-dht.so";
inline constexpr const char* DHT_MODULE_ENTRY = "quorvant_dht_start";
using DhtModuleEntry = void (*)(const DhtNodeOptions& options, const DhtServices& services,
                                std::expected<std::shared_ptr<DhtNode>, std::string>& result);

}  // namespace quorvant::p2p
