// The helper's connection search: from a pairing code alone, find the owner's PC (LAN broadcast,
// the host's rendezvous record, the host's punch probes, an optional relay) and open one QUIC
// stream to it. All routes run at once; a coordinator on the network runtime starts one QUIC
// attempt per candidate address, retries attempts that timed out and takes the first that
// completes. Everything is bounded: the search gives up after 60 s, the stream after 10 s more.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>  // before Asio's awaitable.hpp, which uses std::exchange without it

#include <boost/asio/awaitable.hpp>

#include "p2p/host_internet.h"
#include "p2p/quic_stream.h"
#include "p2p/search_queue.h"
#include "platform/clock.h"

namespace quorvant::p2p {

using namespace std::chrono_literals;

// Where the LAN broadcast goes (the host's shared socket answers it).
inline constexpr std::uint16_t LAN_DISCOVERY_PORT = 47615;
// Time-out retries per address; only a failure of exactly this text is retried.
inline constexpr unsigned MAX_TIMEOUT_RETRIES = 3;
inline constexpr const char* ATTEMPT_TIMED_OUT = "время вышло";
// Attempts started by probes per search: the room id travels in clear (the LAN broadcast shows
// it to everyone), so spoofed probes must not make the helper dial without end.
inline constexpr size_t MAX_PROBE_ATTEMPTS = 16;

inline constexpr const char* HOST_NOT_FOUND_MESSAGE =
    "ПК с таким кодом не найден. Проверь код и что помощь на том ПК включена.";
inline constexpr const char* SEARCH_INTERRUPTED_MESSAGE = "Поиск прерван";
inline constexpr const char* STREAM_NOT_OPENED_MESSAGE = "Соединение не открылось";

// The search's periods and limits; the defaults are the protocol's, tests shorten them.
struct SearchTimings {
  std::chrono::nanoseconds pass = 500ms;          // the coordinator wakes at least this often
  std::chrono::nanoseconds fatal_after = 4s;      // a DHT failure counts only from here
  std::chrono::nanoseconds relay_after = 12s;     // the relay step
  std::chrono::nanoseconds retry_before = 40s;    // time-out retries only before this
  std::chrono::nanoseconds give_up = 60s;         // the whole search
  std::chrono::nanoseconds handshake = 20s;       // one QUIC attempt
  std::chrono::nanoseconds stream_open = 10s;     // the stream after the connection
  int lan_probes = 12;
  std::chrono::milliseconds lan_wait = 250ms;     // for an answer after each broadcast
  std::chrono::milliseconds record_poll = 500ms;  // between reads of the host's record
  std::chrono::milliseconds record_limit = 40s;   // reading the host's record
  std::chrono::milliseconds republish = 8s;       // the helper's own record
  std::chrono::milliseconds punch_every = 1s;     // probes to the host's addresses
  int relay_registrations = 12;
  std::chrono::milliseconds relay_every = 10s;
};

// What the coordinator finished with: the address the winning attempt dialled and its connection.
struct SearchWinner {
  SockAddr address;
  QuicConnHandle connection;
};

// Progress step texts: "search" before the coordinator starts, "connect" at each new address.
using SearchProgress = std::function<void(std::string_view step)>;

struct CoordinatorArgs {
  QuicEndpointHandle endpoint;             // client role
  SockHandle sock;
  std::optional<SockAddr> relay;
  SearchProgress progress;                 // called on the coordinator's strand; must not block
  SearchTimings timings;
  std::shared_ptr<platform::Clock> clock = platform::system_clock();  // what the log's durations are read on
  // Asked whenever a pass finds the queue empty; empty: the pass waits on a timer. A test's
  // virtual time moves its clock on by the given limit, may queue events, and answers true (the
  // pass then ends at once).
  std::function<bool(std::chrono::nanoseconds)> idle;
  // How an attempt and the relay registration start; empty: quic_connect_candidate and
  // relay_register on the network runtime. Tests record them instead.
  std::function<void(const SockAddr&, SearchSender)> start_attempt;
  std::function<void(const SockAddr&)> start_relay_register;
};

// The coordinator: passes at most `timings.pass` apart over `events` until an attempt completes
// (its address and connection), or fails with the user's text: the DHT's `Fatal` text (from 4 s,
// only while nothing was found), "ПК найден, но соединиться не получилось. Подробности для
// разбора — в журнале <p2p.log>" at 60 s, or "Поиск прерван" once no sender is left (its own
// attempts' senders count only while they run). Must run on a strand of the network runtime;
// its state is its own. Writes its p2p.log lines.
boost::asio::awaitable<std::expected<SearchWinner, std::string>> helper_connect(SearchReceiver events,
                                                                                CoordinatorArgs args);

// What p2p_run hands to the session layer: the stream (carrying the path kind and keeping the
// endpoint and socket alive), the path kind text ("lan", "direct" or "relay") and the connection,
// which the caller keeps (its round-trip time).
struct P2pConnection {
  std::unique_ptr<QuicStream> stream;
  std::string path;
  QuicConnHandle connection;
};

// The whole search for the host of `keys`: blocks the calling thread (never a network runtime
// worker: that aborts) for up to 60 s plus 10 s for the stream. `progress` gets "search" once
// and "connect" per new candidate, every call on the calling thread. Errors (Russian text):
// "UDP-сокет не открылся: {}", the QUIC endpoint's text, the DHT's text, the host-not-found text,
// the 60 s text naming p2p.log, "Поиск прерван", "Соединение не открылось" or the connection's
// error. Threads and tasks it starts (LAN and DHT threads through the owner of background work,
// the attempts, the relay registration) hold their own references and end on their own after it
// returns. Thread-safe: concurrent searches are independent.
std::expected<P2pConnection, std::string> p2p_run(const PairingKeys& keys, const P2pParams& params,
                                                  const SearchProgress& progress, const SearchTimings& timings = {});

// The DHT thread's body: reads the host's record (up to `record_limit`), sends `Found` for each
// of its addresses, probes the NAT (no UPnP), then publishes the helper's own record every
// `republish` and punches the host's addresses every `punch_every` until `stop` is set or
// `token` asks. A DHT that cannot be had or a record never found is sent as `Fatal`.
struct FindHostArgs {
  std::optional<std::string> relay;  // the helper's relay text, published unchanged
  SearchSender sender;
  std::shared_ptr<std::atomic<bool>> stop;
  SockHandle sock;
  DhtHandle dht;  // none: shared_dht()
  PairingKeys keys;
  bool loopback = false;
  SearchTimings timings;
};
void helper_find_host(FindHostArgs args, std::stop_token token = {});

// The LAN thread's body: up to `lan_probes` "P" broadcasts to 255.255.255.255:47615 from a
// socket of its own, each followed by a wait of `lan_wait` for a 21-byte "A" with `room`, whose
// sender becomes `Found`. Ends silently when it cannot open its socket, when `stop` is set or
// `token` asks.
void lan_broadcast_probe(SearchSender sender, std::shared_ptr<std::atomic<bool>> stop, RoomId room,
                         SearchTimings timings, std::stop_token token = {});

// Turns the socket's "P" and "A" probes into `ProbeSeen` events until the socket is gone or the
// coordinator (no receiver left). Runs on the network runtime.
boost::asio::awaitable<void> forward_probe_events(ProbeReceiver probes, SearchSender sender);

// One QUIC attempt to `address` (server name "quorvant"), at most `handshake` long: sends
// `Established`, or `Failed` with "время вышло" for the time-out and the QUIC layer's text
// otherwise. A connection nobody can receive any more is closed. Runs on the network runtime.
boost::asio::awaitable<void> quic_connect_candidate(SockAddr address, QuicEndpointHandle endpoint, SearchSender sender,
                                                    std::chrono::nanoseconds handshake);

// `count` "R" registrations with the socket's room id to `relay`, `every` apart (the task ends
// one period after the last). Holds the socket; does not watch any stop flag, so it keeps a
// session through the relay registered. Runs on the network runtime.
boost::asio::awaitable<void> relay_register(SockAddr relay, SockHandle sock, int count, std::chrono::milliseconds every);

}  // namespace quorvant::p2p
