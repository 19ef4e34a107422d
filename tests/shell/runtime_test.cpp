/*
 * Tests the bridge between coroutines on the shared runtime and the pool for blocking work.
 * run_task starts a coroutine and blocks the test's thread until it ends, carrying its value or
 * exception over a promise. The coroutines await on_blocking_pool, while the last test uses
 * run_blocking, which gives a future and needs no coroutine.
 */
#include "shell/runtime_asio.h"

#include <future>
#include <stdexcept>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

namespace quorvant::shell {
namespace {

using namespace std::chrono_literals;

// Runs `task` on the runtime and waits for what it returns.
template <class T>
T run_task(boost::asio::awaitable<T> (*task)()) {
  std::promise<T> result;
  auto future = result.get_future();
  // The handler writes to `result` by reference, so this frame has to stay blocked in get() until
  // it has done so. When `e` is set, `value` holds no answer.
  boost::asio::co_spawn(runtime_context(), task(), [&](std::exception_ptr e, T value) {
    if (e) {
      result.set_exception(e);
    } else {
      result.set_value(std::move(value));
    }
  });
  return future.get();
}

boost::asio::awaitable<bool> hop_and_come_back() {
  auto task_thread = std::this_thread::get_id();
  auto pool_thread = co_await on_blocking_pool([] { return std::this_thread::get_id(); });
  // A timer works on the same runtime.
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, 1ms);
  co_await timer.async_wait(boost::asio::use_awaitable);
  co_return pool_thread != task_thread;
}

boost::asio::awaitable<std::string> failing_work() {
  // The lambda does nothing but throw, so without its written return type it would return void and
  // not fit the std::string awaited here.
  co_return co_await on_blocking_pool([]() -> std::string { throw std::runtime_error("disk gone"); });
}

TEST(Runtime, BlockingWorkRunsOnThePoolAndResumesTheTask) { EXPECT_TRUE(run_task(&hop_and_come_back)); }

TEST(Runtime, ExceptionsOfBlockingWorkReachTheTask) {
  try {
    run_task(&failing_work);
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "disk gone");
  }
}

TEST(Runtime, RunBlockingGivesAFuture) {
  auto caller = std::this_thread::get_id();
  auto other = run_blocking([] { return std::this_thread::get_id(); });
  // Different ids show that the work ran neither inline nor when get() was called.
  EXPECT_NE(other.get(), caller);
  auto failed = run_blocking([]() -> int { throw std::logic_error("x"); });
  EXPECT_THROW(failed.get(), std::logic_error);
}

}  // namespace
}  // namespace quorvant::shell
