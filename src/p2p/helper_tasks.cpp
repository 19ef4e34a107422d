// The search's tasks on the network runtime: the probe forwarder, one QUIC attempt, the relay
// registrations.
#include "p2p/helper_search.h"

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>


namespace quorvant::p2p {

namespace asio = boost::asio;
using namespace search_events;

asio::awaitable<void> forward_probe_events(ProbeReceiver probes, SearchSender sender) {
  auto timer = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor);
  std::weak_ptr<asio::steady_timer> weak = timer;
  probes.on_arrival([weak] {
    if (auto woken = weak.lock()) asio::post(woken->get_executor(), [woken] { woken->cancel(); });
  });
  for (;;) {
    while (auto probe = probes.try_next()) {
      if (probe->kind != 'P' && probe->kind != 'A') continue;
      if (!sender.send(ProbeSeen{probe->source})) co_return;
    }
    if (probes.ended()) co_return;
    // Looked at in this turn of the strand: an arrival after the look cancels this wait.
    timer->expires_after(std::chrono::hours(1));
    boost::system::error_code ignored;
    auto waiting = timer->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    co_await std::move(waiting);
  }
}

asio::awaitable<void> quic_connect_candidate(SockAddr address, QuicEndpointHandle endpoint, SearchSender sender,
                                             std::chrono::nanoseconds handshake) {
  auto connecting = endpoint->async_connect(address, handshake);
  QuicAttempt<QuicConnHandle> connected = co_await std::move(connecting);
  if (!connected) {
    std::string text =
        connected.error().kind == QuicErrorKind::timed_out ? std::string(ATTEMPT_TIMED_OUT) : connected.error().text;
    sender.send(Failed{address, std::move(text)});
    co_return;
  }
  QuicConnHandle connection = *connected;
  // Nobody can take it any more: close it now rather than when the last handle goes.
  if (!sender.send(Established{address, connection})) connection->close(0, "");
}

asio::awaitable<void> relay_register(SockAddr relay, SockHandle sock, int count, std::chrono::milliseconds every) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  auto registration = ProbePacket{'R', sock->room()}.encode();
  for (int i = 0; i < count; ++i) {
    sock_send_to(*sock, registration, relay);
    timer.expires_after(every);
    boost::system::error_code ignored;
    auto waiting = timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    co_await std::move(waiting);
  }
}

}  // namespace quorvant::p2p
