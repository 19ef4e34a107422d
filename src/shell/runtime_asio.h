// The shared asynchronous runtime as Boost.Asio sees it: its io_context (tasks as coroutines
// with co_spawn, timers, sockets) and an awaitable hop to its blocking pool.
#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "shell/runtime.h"

namespace quorvant::shell {

// The runtime's io_context, started with its threads on first use.
boost::asio::io_context& runtime_context();

// Runs `f` (returning a non-void value) on the blocking pool and resumes the awaiting task on
// its own executor with the value; an exception thrown by `f` is rethrown in the task.
// Not a coroutine itself, and only a pointer crosses into Asio's: GCC 12 mishandles coroutine
// parameters that own memory.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> on_blocking_pool(F f) {
  using R = std::invoke_result_t<F&>;
  static_assert(!std::is_void_v<R>, "on_blocking_pool needs a value to hand back");
  auto* job = new F(std::move(f));
  auto initiate = [job](auto handler) {
    spawn_blocking([job, handler = std::move(handler)]() mutable {
      std::unique_ptr<F> owned(job);
      std::exception_ptr error;
      std::optional<R> value;
      try {
        value.emplace((*owned)());
      } catch (...) {
        error = std::current_exception();
      }
      owned.reset();
      auto executor = boost::asio::get_associated_executor(handler, runtime_context().get_executor());
      boost::asio::post(executor, [handler = std::move(handler), error, value = std::move(value)]() mutable {
        if (error) {
          handler(error, R{});
        } else {
          handler(nullptr, std::move(*value));
        }
      });
    });
  };
  return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(std::exception_ptr, R)>(
      initiate, boost::asio::use_awaitable);
}

}  // namespace quorvant::shell
