/*
 * Checks that concurrent first callers share one network runtime with two named workers, and that
 * a thread outside it can block on a coroutine and get its value, an empty result on timeout, or
 * its exception. Two small coroutines supply the cases: one answers after a timer, the other
 * throws after being resumed through its executor. The death test covers the forbidden case, a
 * blocking wait made on a worker itself.
 */
#include "p2p/net_runtime.h"

#include <algorithm>
#include <filesystem>
#include <future>
#include <fstream>
#include <thread>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

namespace quorvant::p2p {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

std::vector<std::string> thread_names() {
  std::vector<std::string> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    names.push_back(name);
  }
  return names;
}

asio::awaitable<int> answer_after(std::chrono::milliseconds delay, int value) {
  asio::steady_timer timer(co_await asio::this_coro::executor, delay);
  co_await timer.async_wait(asio::use_awaitable);
  co_return value;
}

asio::awaitable<int> throw_on_runtime() {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  throw std::runtime_error("task failed");
}

TEST(NetRuntime, ConcurrentFirstCallersShareOneRuntimeOfTwoNamedWorkers) {
  std::vector<asio::io_context*> seen(16);
  {
    std::vector<std::jthread> callers;
    // Every thread writes its own element, and the vector is never resized, so no lock is needed.
    // The jthread destructors join at the end of the block, which makes all 16 slots complete
    // before they are compared.
    for (auto& slot : seen) callers.emplace_back([&slot] { slot = &p2p_runtime(); });
  }
  for (auto* context : seen) EXPECT_EQ(context, seen.front());
  auto names = thread_names();
  EXPECT_EQ(std::count(names.begin(), names.end(), "quorvant-net"), 2);
  EXPECT_FALSE(on_p2p_runtime_worker());
}

TEST(NetRuntime, BlockingCallerGetsTheValueTheTimeOutOrTheException) {
  EXPECT_EQ(net_block_on(answer_after(1ms, 7), 60s), 7);
  EXPECT_EQ(net_block_on(answer_after(0ms, 8), std::nullopt), 8);
  EXPECT_FALSE(net_block_on(answer_after(30s, 9), 20ms));
  EXPECT_THROW(net_block_on(throw_on_runtime(), 60s), std::runtime_error);
}

TEST(NetRuntimeDeathTest, BlockingOnAWorkerAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // the child must build its own runtime threads
  // The promise is never fulfilled, so the child's main thread stays parked and the process can
  // end only through the abort on the worker.
  EXPECT_DEATH(
      {
        std::promise<void> never;
        asio::post(p2p_runtime(), [] { net_block_on(answer_after(0ms, 1), 1s); });
        never.get_future().wait();
      },
      "network runtime worker waited");
}

}  // namespace
}  // namespace quorvant::p2p
