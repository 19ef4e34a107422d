// The search's coordinator: one coroutine on a strand of the network runtime that owns the
// search's state and decides, pass by pass, which attempts to start and when to give up.
#include "p2p/helper_search.h"

#include <map>
#include <set>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "p2p/net_runtime.h"
#include "p2p/p2p_log.h"

namespace quorvant::p2p {
namespace {

namespace asio = boost::asio;
using namespace search_events;
using Outcome = std::expected<SearchWinner, std::string>;

std::string gave_up_text() {
  return "ПК найден, но соединиться не получилось. Подробности для разбора — в журнале " + p2p_log_path();
}

// Takes no locks: the one coroutine that creates it makes all the calls, one after another. It
// keeps references to that coroutine's own parameters, so it must not outlive the coroutine frame.
class Coordinator {
 public:
  Coordinator(const SearchReceiver& events, CoordinatorArgs& args)
      : events_(events), args_(args), started_(args.clock->now()) {}

  // Steps before the wait of a pass: the 60 s and DHT-failure ends, the relay step.
  std::optional<Outcome> before_wait();
  // One event; an outcome when it ends the search.
  std::optional<Outcome> handle(SearchEvent event);

 private:
  void attempt(const SockAddr& address);
  void on_found(const SockAddr& address);
  void on_probe(const SockAddr& address);
  void on_failed(const SockAddr& address, const std::string& text);

  const SearchReceiver& events_;
  CoordinatorArgs& args_;
  const platform::MonoTime started_;
  // Set at the start of each pass and read again by on_failed, so a retry decision uses the
  // search's age before the wait, not at the moment the failure arrived.
  platform::MonoTime::duration elapsed_{};
  std::set<SockAddr> tried_;
  // Kept apart from `tried_` so that a probe from an address already tried through a Found event
  // still earns one fresh attempt. The reverse does not hold: on_probe fills both sets, so a later
  // Found for that address starts nothing.
  std::set<SockAddr> probed_;
  std::map<SockAddr, std::uint32_t> retries_;
  bool found_ = false;
  bool relay_started_ = false;
  size_t probe_attempts_ = 0;
  std::optional<std::string> fatal_;
  std::optional<std::string> last_error_;
};

std::optional<Outcome> Coordinator::before_wait() {
  elapsed_ = args_.clock->now() - started_;
  if (elapsed_ >= args_.timings.give_up) {
    p2p_log("помощник: не соединилось за 60 с, последняя ошибка: " + log_optional(last_error_));
    return std::unexpected(gave_up_text());
  }
  // A stored failure ends the search only while no address is known: a LAN answer or an accepted
  // probe that comes before `fatal_after` keeps it going until `give_up`.
  if (!found_ && fatal_ && elapsed_ >= args_.timings.fatal_after) return std::unexpected(*fatal_);
  if (args_.relay && found_ && !relay_started_ && elapsed_ >= args_.timings.relay_after) {
    // Latched before the work starts, since this condition stays true on each later pass and would
    // otherwise start the registration and the attempt again.
    relay_started_ = true;
    if (args_.start_relay_register) {
      args_.start_relay_register(*args_.relay);
    } else {
      asio::co_spawn(p2p_runtime(),
                     relay_register(*args_.relay, args_.sock, args_.timings.relay_registrations,
                                    args_.timings.relay_every),
                     asio::detached);
    }
    attempt(*args_.relay);
  }
  return std::nullopt;
}

// Returns at once; the result comes back later as an event through the sender, so several attempts
// can run side by side.
void Coordinator::attempt(const SockAddr& address) {
  if (args_.start_attempt) {
    args_.start_attempt(address, events_.sender());
    return;
  }
  asio::co_spawn(p2p_runtime(), quic_connect_candidate(address, args_.endpoint, events_.sender(), args_.timings.handshake),
                 asio::detached);
}

void Coordinator::on_found(const SockAddr& address) {
  found_ = true;
  if (!tried_.insert(address).second) return;
  if (args_.progress) args_.progress("connect");
  attempt(address);
}

void Coordinator::on_probe(const SockAddr& address) {
  if (probed_.contains(address)) return;
  // Beyond the cap a probe changes nothing, not even `found`: it may be spoofed.
  if (probe_attempts_ >= MAX_PROBE_ATTEMPTS) return;
  ++probe_attempts_;
  probed_.insert(address);
  found_ = true;
  tried_.insert(address);
  attempt(address);
}

void Coordinator::on_failed(const SockAddr& address, const std::string& text) {
  p2p_log("помощник: " + log_address(address) + ": " + text);
  // A first failure creates the count at zero. Only the exact timeout text earns another attempt;
  // other errors are just remembered for the final log line.
  std::uint32_t& count = retries_[address];
  if (count < MAX_TIMEOUT_RETRIES && elapsed_ < args_.timings.retry_before && text == ATTEMPT_TIMED_OUT) {
    ++count;
    attempt(address);
  }
  last_error_ = log_address(address) + ": " + text;
}

std::optional<Outcome> Coordinator::handle(SearchEvent event) {
  if (auto* found = std::get_if<Found>(&event)) {
    on_found(found->address);
  } else if (auto* probe = std::get_if<ProbeSeen>(&event)) {
    on_probe(probe->address);
  } else if (auto* done = std::get_if<Established>(&event)) {
    p2p_log("помощник: соединился с " + log_address(done->address) + " за " +
            log_duration(args_.clock->now() - started_));
    return SearchWinner{done->address, std::move(done->connection)};
  } else if (auto* failed = std::get_if<Failed>(&event)) {
    on_failed(failed->address, failed->text);
  } else if (auto* fatal = std::get_if<Fatal>(&event)) {
    // Only stored here: before_wait weighs it at the start of the next pass against `found_` and
    // the elapsed time.
    fatal_ = fatal->text;
  }
  return std::nullopt;
}

}  // namespace

asio::awaitable<std::expected<SearchWinner, std::string>> helper_connect(SearchReceiver events, CoordinatorArgs args) {
  Coordinator coordinator(events, args);
  for (;;) {
    // Runs before each wait, after an event as well as after a timeout, so a steady flow of events
    // cannot postpone the deadlines. In a quiet search a deadline is noticed up to one `pass`
    // late.
    if (auto ended = coordinator.before_wait()) co_return std::move(*ended);
    auto receiving = events.receive(args.timings.pass, args.idle);
    SearchNext next = co_await std::move(receiving);
    if (next.outcome == SearchWait::closed) co_return std::unexpected(std::string(SEARCH_INTERRUPTED_MESSAGE));
    if (next.outcome == SearchWait::timed_out) continue;
    // The event is dereferenced only here, after the closed and timed-out outcomes have been ruled
    // out.
    if (auto ended = coordinator.handle(std::move(*next.event))) co_return std::move(*ended);
  }
}

}  // namespace quorvant::p2p
