/*
 * Checks the registry of named background jobs: listing, waiting by id, stopping through a token,
 * and waiting from inside a job. Promises and latches fix the order of events, so the outcomes do
 * not rest on sleeps. The jobs capture the test's locals by reference, so each body waits for its
 * jobs before it returns.
 */
#include "shell/background.h"

#include <atomic>
#include <future>
#include <latch>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quorvant::shell {
namespace {

using namespace std::chrono_literals;

// Each test ends with nothing of its own left running.
class BackgroundTest : public ::testing::Test {
 protected:
  // Runs after the test body's locals are gone, so it cannot replace the waits inside the body.
  void TearDown() override { stop_all_background(); }

  // The running jobs but the blocking pool's workers, which an earlier test of the same process
  // may have started and which live as long as the process.
  static std::vector<std::string> own_jobs() {
    std::vector<std::string> jobs = running_background_jobs();
    std::erase(jobs, "blocking-pool");
    return jobs;
  }
};

TEST_F(BackgroundTest, JobsAreNamedWhileTheyRunAndWaitedForById) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Counts one arrival per job: once both are in, the shared future holds them there while their
  // names are read.
  std::latch inside(2);
  JobId first = start_background("first", [&](std::stop_token) { inside.count_down(); released.wait(); });
  JobId second = start_background("second", [&](std::stop_token) { inside.count_down(); released.wait(); });
  EXPECT_NE(first, second);
  inside.wait();
  EXPECT_EQ(own_jobs(), (std::vector<std::string>{"first", "second"}));
  release.set_value();
  wait_background(first);
  wait_background(second);
  EXPECT_EQ(own_jobs(), std::vector<std::string>{});
  wait_background(first);  // an ended job: at once
}

TEST_F(BackgroundTest, StopReachesTheJobThroughItsToken) {
  std::atomic<bool> saw_stop{false};
  std::latch inside(1);
  JobId id = start_background("loop", [&](std::stop_token stop) {
    inside.count_down();
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    // The predicate is always false, so only a stop request ends this wait; if the token never
    // fired, the test would hang.
    cv.wait(lock, stop, [] { return false; });
    saw_stop = stop.stop_requested();
  });
  // Makes sure the stop arrives at a job that is already running.
  inside.wait();
  request_background_stop(id);
  wait_background(id);
  EXPECT_TRUE(saw_stop);
}

TEST_F(BackgroundTest, WaitingForAllCoversJobsStartedMeanwhileAndNeverItself) {
  std::atomic<int> ended{0};
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  start_background("parent", [&](std::stop_token) {
    released.wait();
    // The child is started only after the release, so the test's own wait for all may begin before
    // it exists.
    start_background("child", [&](std::stop_token) {
      std::this_thread::yield();
      ++ended;
    });
    ++ended;
  });
  JobId self_waiter = start_background("self", [&](std::stop_token) {
    released.wait();
    wait_all_background();  // must not wait for itself
    ++ended;
  });
  release.set_value();
  wait_background(self_waiter);
  wait_all_background();
  // Parent, child and self add one each.
  EXPECT_EQ(ended.load(), 3);
  EXPECT_EQ(own_jobs(), std::vector<std::string>{});
}

TEST_F(BackgroundTest, AJobCanWaitForItselfWithoutHanging) {
  // The id exists only once start_background returns, so the job blocks on this promise until the
  // test hands it over.
  std::promise<JobId> id;
  std::shared_future<JobId> known = id.get_future().share();
  std::atomic<bool> returned{false};
  JobId job = start_background("self-wait", [&](std::stop_token) {
    wait_background(known.get());
    returned = true;
  });
  id.set_value(job);
  wait_background(job);
  EXPECT_TRUE(returned);
}

}  // namespace
}  // namespace quorvant::shell
