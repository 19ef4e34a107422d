// p2p_run: sets up the socket, the endpoint and the routes, runs the coordinator on the network
// runtime while the calling thread makes the progress calls, then opens the stream.
#include "p2p/helper_search.h"

#include <condition_variable>
#include <deque>
#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>

#include "core/try.h"
#include "p2p/net_runtime.h"
#include "p2p/path_kind.h"
#include "shell/background.h"

namespace quorvant::p2p {
namespace {

namespace asio = boost::asio;
using Outcome = std::expected<SearchWinner, std::string>;

// What the coordinator hands to the calling thread: progress steps and, at the end, its outcome.
struct CallerMailbox {
  // Guards all the fields below, which the coordinator's side fills and the calling thread
  // empties.
  std::mutex lock;
  std::condition_variable changed;
  std::deque<std::string> steps;
  std::optional<Outcome> outcome;
  std::exception_ptr error;
};

// Runs the coordinator to completion on its own strand; the progress calls happen here.
Outcome run_coordinator(SearchReceiver events, CoordinatorArgs args, const SearchProgress& progress) {
  // The wait below blocks until the coordinator ends, so on a runtime worker it would hold a
  // thread the coordinator may need to make progress.
  if (on_p2p_runtime_worker()) detail::blocked_on_worker();
  // Shared with the progress callback and the completion handler: if the caller's progress
  // function throws, this frame unwinds while the coordinator is still running and posting to the
  // mailbox.
  auto mailbox = std::make_shared<CallerMailbox>();
  args.progress = [mailbox](std::string_view step) {
    std::lock_guard held(mailbox->lock);
    // Copied into a string of its own, since the view need not outlive this call and the step is
    // read later on another thread.
    mailbox->steps.emplace_back(step);
    mailbox->changed.notify_all();
  };
  asio::co_spawn(asio::make_strand(p2p_runtime()), helper_connect(std::move(events), std::move(args)),
                 [mailbox](std::exception_ptr error, Outcome outcome) {
                   std::lock_guard held(mailbox->lock);
                   // After an exception asio passes a default-constructed outcome, which must not
                   // be taken for a result.
                   if (error) {
                     mailbox->error = error;
                   } else {
                     mailbox->outcome.emplace(std::move(outcome));
                   }
                   mailbox->changed.notify_all();
                 });
  std::unique_lock held(mailbox->lock);
  for (;;) {
    mailbox->changed.wait(held, [&] { return !mailbox->steps.empty() || mailbox->outcome || mailbox->error; });
    // Steps are drained before the outcome is looked at, so a step queued just ahead of the end is
    // still reported, in order.
    while (!mailbox->steps.empty()) {
      std::string step = std::move(mailbox->steps.front());
      mailbox->steps.pop_front();
      // Released around the callback so that a slow one does not block the coordinator's strand on
      // this lock. More steps may arrive meanwhile, hence the emptiness check on each turn.
      held.unlock();
      if (progress) progress(step);
      held.lock();
    }
    if (mailbox->error) std::rethrow_exception(mailbox->error);
    if (mailbox->outcome) return std::move(*mailbox->outcome);
  }
}

// The search's last step: one stream on the winner's connection, as the session layer's transport.
std::expected<P2pConnection, std::string> open_search_stream(const QuicEndpointHandle& endpoint, SearchWinner winner,
                                                             const std::optional<SockAddr>& relay,
                                                             std::chrono::nanoseconds limit) {
  auto id = winner.connection->open_stream(limit);
  if (!id) {
    return std::unexpected(id.error().kind == QuicErrorKind::timed_out ? std::string(STREAM_NOT_OPENED_MESSAGE)
                                                                       : id.error().text);
  }
  std::string path(path_kind_text(path_kind(winner.address, relay)));
  // The stream is built while `winner.connection` still holds the connection; the return below
  // moves it out.
  auto stream = std::make_unique<QuicStream>(endpoint, winner.connection, *id);
  return P2pConnection{std::move(stream), std::move(path), std::move(winner.connection)};
}

// Steps 4 to 6: the probe forwarder and the LAN and DHT threads, each with its own references.
void start_routes(const PairingKeys& keys, const P2pParams& params, const SearchTimings& timings,
                  const SearchReceiver& events, ProbeReceiver probes, const SockHandle& sock,
                  const std::shared_ptr<std::atomic<bool>>& stop) {
  asio::co_spawn(asio::make_strand(p2p_runtime()), forward_probe_events(std::move(probes), events.sender()),
                 asio::detached);
  if (!params.loopback) {
    // Captures its own sender and references because nothing here waits for the thread, which can
    // outlive the call that started it.
    shell::start_background("helper-lan", [sender = events.sender(), stop, room = keys.room_id,
                                           timings](std::stop_token token) mutable {
      lan_broadcast_probe(std::move(sender), std::move(stop), room, timings, token);
    });
  }
  FindHostArgs find{params.relay, events.sender(), stop, sock, params.dht, keys, params.loopback, timings};
  shell::start_background("helper-dht", [find = std::move(find)](std::stop_token token) mutable {
    helper_find_host(std::move(find), token);
  });
}

}  // namespace

std::expected<P2pConnection, std::string> p2p_run(const PairingKeys& keys, const P2pParams& params,
                                                  const SearchProgress& progress, const SearchTimings& timings) {
  auto opened = open_p2p_socket(0, params.loopback, keys.room_id);
  if (!opened) return std::unexpected("UDP-сокет не открылся: " + opened.error().message);
  SockHandle sock = opened->first;
  QuicEndpointHandle endpoint = TRY(quic_endpoint_setup(sock, false));
  SearchReceiver events;
  auto stop = std::make_shared<std::atomic<bool>>(false);
  // Must come before `events` is moved into the coordinator, since the routes take their senders
  // from it. Events sent before the coordinator starts wait for it in the receiver.
  start_routes(keys, params, timings, events, std::move(opened->second), sock, stop);
  if (progress) progress("search");
  // Comes after the routes have started, so they do not wait for the relay to be resolved; the DHT
  // thread gets the relay as written in `params`.
  std::optional<SockAddr> relay = resolve_relay(params.relay);
  CoordinatorArgs args;
  args.endpoint = endpoint;
  args.sock = sock;
  args.relay = relay;
  args.timings = timings;
  Outcome outcome = run_coordinator(std::move(events), std::move(args), progress);
  // Set for a won search and a failed one alike, before the stream is opened. Without it the DHT
  // thread would go on punching and republishing until its token stopped it.
  stop->store(true);
  if (!outcome) return std::unexpected(outcome.error());
  return open_search_stream(endpoint, std::move(*outcome), relay, timings.stream_open);
}

}  // namespace quorvant::p2p
