// How the endpoint's public members wait for its core: a coroutine hands a one-shot Done to a
// function running on the strand under the core's lock and resumes with the value given to it.
#pragma once

#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "p2p/quic_core.h"

namespace quorvant::p2p::detail {

// `done` runs at most once; later calls are ignored (a deadline and an answer may both come).
template <class T>
Done<T> once(Done<T> done) {
  auto called = std::make_shared<bool>(false);
  return [called, done = std::move(done)](T value) {
    if (std::exchange(*called, true)) return;
    done(std::move(value));
  };
}

// GCC 12 may destroy temporaries of a co_await expression twice: callers build the awaitable
// into a named local first and co_await that.
// Runs `start(done)` on the core's strand under its lock and resumes with the value given to
// `done`; when `done` is dropped without being called, resumes with `fallback`, so no waiter hangs.
template <class T, class Start>
boost::asio::awaitable<T> on_strand(std::shared_ptr<EndpointCore> core, T fallback, Start start) {
  namespace asio = boost::asio;
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(T)>(
      [core = std::move(core), fallback = std::move(fallback), start = std::move(start)](auto handler) mutable {
        using Handler = decltype(handler);
        struct Slot {
          Slot(Handler h, T f) : handler(std::move(h)), fallback(std::move(f)) {}
          ~Slot() {
            if (handler) finish(std::move(fallback));
          }
          void finish(T value) {
            if (!handler) return;
            auto h = std::move(*handler);
            handler.reset();
            auto executor = asio::get_associated_executor(h);
            asio::post(executor, [h = std::move(h), value = std::move(value)]() mutable { std::move(h)(std::move(value)); });
          }
          std::optional<Handler> handler;
          T fallback;
        };
        auto slot = std::make_shared<Slot>(std::move(handler), std::move(fallback));
        core->post([slot, start = std::move(start)]() mutable {
          start(Done<T>([slot](T value) { slot->finish(std::move(value)); }));
        });
      },
      asio::use_awaitable);
}

}  // namespace quorvant::p2p::detail
