// The peer transport's own asynchronous runtime: one Boost.Asio io_context run by two threads
// named "quorvant-net", built on first use and never shut down. Every task, timer and socket of
// the peer transport runs on it; nothing that blocks may run there (blocking work goes to the
// shell's pool, shell::spawn_blocking). Ordinary threads wait for its tasks through
// net_block_on, never a worker itself.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>  // before Asio's awaitable.hpp, which uses std::exchange without it

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

namespace quorvant::p2p {

// The runtime's io_context; the first call builds it and returns once both workers run under
// their name (concurrent first callers wait); a runtime that cannot be built ends the process.
// Thread-safe.
boost::asio::io_context& p2p_runtime();

// True on one of the runtime's two worker threads.
bool on_p2p_runtime_worker();

namespace detail {
[[noreturn]] void blocked_on_worker();

template <class T>
struct BlockState {
  std::mutex lock;
  std::condition_variable done;
  bool finished = false;
  std::optional<T> value;
  std::exception_ptr error;
};
}  // namespace detail

// Runs `task` on the runtime and waits for it from the calling (ordinary) thread: its value,
// nullopt when `timeout` passed first (the task then runs on and its value is dropped), or the
// exception it threw, rethrown here. Called on a runtime worker it aborts the process (a
// worker must never wait for the runtime). Thread-safe. `T` must not be void.
template <class T>
std::optional<T> net_block_on(boost::asio::awaitable<T> task, std::optional<std::chrono::nanoseconds> timeout) {
  static_assert(!std::is_void_v<T>, "net_block_on needs a value to hand back");
  if (on_p2p_runtime_worker()) detail::blocked_on_worker();
  auto state = std::make_shared<detail::BlockState<T>>();
  // The caller is woken after the lock is let go, so that it does not wake only to block on it.
  boost::asio::co_spawn(p2p_runtime(), std::move(task), [state](std::exception_ptr error, T value) {
    {
      std::lock_guard guard(state->lock);
      if (error) {
        state->error = error;
      } else {
        state->value.emplace(std::move(value));
      }
      state->finished = true;
    }
    state->done.notify_all();
  });
  std::unique_lock guard(state->lock);
  auto finished = [&] { return state->finished; };
  if (timeout) {
    if (!state->done.wait_for(guard, *timeout, finished)) return std::nullopt;
  } else {
    state->done.wait(guard, finished);
  }
  if (state->error) std::rethrow_exception(state->error);
  return std::move(state->value);
}

}  // namespace quorvant::p2p
