#include "shell/blocking_pool.h"

#include <algorithm>
#include <atomic>
#include <future>
#include <latch>
#include <thread>

#include <gtest/gtest.h>

#include "shell/background.h"
#include "support/eventually.h"

namespace quorvant::shell {
namespace {

using namespace std::chrono_literals;

using quorvant::testing::eventually;

bool watching() {
  auto jobs = running_background_jobs();
  return std::find(jobs.begin(), jobs.end(), "blocking-pool-watch") != jobs.end();
}

TEST(BlockingPool, GrowsAThreadForEveryBlockedJob) {
  BlockingPool pool({.max_threads = 512, .keep_alive = 10s});
  constexpr int JOBS = 40;
  std::latch all_inside(JOBS);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  for (int i = 0; i < JOBS; ++i)
    pool.submit([&] {
      all_inside.count_down();
      released.wait();
    });
  all_inside.wait();  // would hang if any job waited behind another
  EXPECT_EQ(pool.thread_count(), static_cast<std::size_t>(JOBS));
  release.set_value();
  EXPECT_TRUE(eventually([&] { return pool.idle_count() == JOBS; }));
}

TEST(BlockingPool, IdleThreadsAreReusedThenRetire) {
  BlockingPool pool({.max_threads = 512, .keep_alive = 200ms});
  std::atomic<int> ran{0};
  pool.submit([&] { ++ran; });
  ASSERT_TRUE(eventually([&] { return pool.idle_count() == 1; }));
  for (int i = 0; i < 5; ++i) {
    pool.submit([&] { ++ran; });
    ASSERT_TRUE(eventually([&] { return ran == i + 2 && pool.idle_count() == 1; }));
  }
  EXPECT_EQ(pool.thread_count(), 1u);  // one thread served them all, one after another
  EXPECT_TRUE(eventually([&] { return pool.thread_count() == 0; }));
  pool.submit([&] { ++ran; });  // a retired pool starts again
  EXPECT_TRUE(eventually([&] { return ran == 7; }));
}

TEST(BlockingPool, BeyondTheLimitJobsWaitTheirTurn) {
  BlockingPool pool({.max_threads = 2, .keep_alive = 10s});
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> ran{0};
  for (int i = 0; i < 6; ++i)
    pool.submit([&] {
      released.wait();
      ++ran;
    });
  // Jobs behind the hung ones get threads up to the limit, and the watcher stops adding there.
  EXPECT_TRUE(eventually([&] { return pool.thread_count() == 2u && !watching(); }));
  EXPECT_EQ(pool.thread_count(), 2u);
  release.set_value();
  EXPECT_TRUE(eventually([&] { return ran == 6; }));
}

TEST(BlockingPool, IdleThreadsEndAtOnceWhenTheOwnerStopsThemAndThePoolGrowsAgain) {
  stop_all_background();  // idle workers an earlier test of this process left to the owner
  BlockingPool pool({.max_threads = 512, .keep_alive = std::chrono::hours(1)});
  std::atomic<int> ran{0};
  pool.submit([&] { ++ran; });
  ASSERT_TRUE(eventually([&] { return pool.idle_count() == 1; }));
  EXPECT_EQ(running_background_jobs(), std::vector<std::string>{"blocking-pool"});
  stop_all_background();  // would wait the hour if the idle thread did not see the stop
  EXPECT_EQ(pool.thread_count(), 0u);
  pool.submit([&] { ++ran; });
  EXPECT_TRUE(eventually([&] { return ran == 2; }));
}

TEST(BlockingPool, AJobBehindAHungOneGetsAThreadOnceItHasWaited) {
  std::promise<void> release, second;
  std::shared_future<void> released = release.get_future().share();
  BlockingPool pool({.max_threads = 512, .keep_alive = 10s, .grow_after = 50ms});
  pool.submit([&] { released.wait(); });
  pool.submit([&] { second.set_value(); });
  EXPECT_EQ(second.get_future().wait_for(60s), std::future_status::ready);  // never, if it waited for the hung job
  EXPECT_EQ(pool.thread_count(), 2u);
  release.set_value();
}

TEST(BlockingPool, ABurstOfShortJobsRunsOnTheThreadsThereAre) {
  constexpr int JOBS = 256;
  std::latch done(JOBS);
  BlockingPool pool({.max_threads = 512, .keep_alive = 10s, .grow_after = std::chrono::hours(1)});
  for (int i = 0; i < JOBS; ++i) pool.submit([&] { done.count_down(); });
  done.wait();
  EXPECT_EQ(pool.thread_count(), 1u);
}  // the watcher still waiting its hour ends with the pool

TEST(BlockingPool, AWaitingWatcherEndsAtOnceWhenTheOwnerStopsIt) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> ran{0};
  BlockingPool pool({.max_threads = 512, .keep_alive = 10s, .grow_after = std::chrono::hours(1)});
  pool.submit([&] {
    released.wait();
    ++ran;
  });
  pool.submit([&] { ++ran; });
  ASSERT_TRUE(eventually(watching));
  release.set_value();
  ASSERT_TRUE(eventually([&] { return ran == 2; }));
  stop_all_background();  // would wait the hour if the watcher did not see the stop
  EXPECT_EQ(running_background_jobs(), std::vector<std::string>{});
}

TEST(BlockingPool, DestructionWaitsForQueuedJobs) {
  std::atomic<int> ran{0};
  {
    BlockingPool pool({.max_threads = 1, .keep_alive = 10s});
    for (int i = 0; i < 20; ++i) pool.submit([&] { ++ran; });
  }
  EXPECT_EQ(ran.load(), 20);
}

}  // namespace
}  // namespace quorvant::shell
