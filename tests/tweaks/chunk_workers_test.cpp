#include "tweaks/chunk_workers.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "shell/background.h"

namespace quorvant::tweaks {
namespace {

using namespace std::chrono_literals;

// Runs `count` chunks and returns how often each ran.
std::vector<int> runs_per_chunk(std::size_t count) {
  std::vector<std::atomic<int>> runs(count);
  run_chunks(count, [&](std::size_t i) { ++runs[i]; });
  return std::vector<int>(runs.begin(), runs.end());
}

TEST(RunChunks, EveryChunkRunsOnceForCallersOnSeveralThreads) {
  for (std::size_t count : {0u, 1u, 8u, 100u}) {
    SCOPED_TRACE(count);
    std::vector<std::vector<int>> seen(4);
    {
      std::vector<std::jthread> callers;
      for (auto& s : seen) callers.emplace_back([&s, count] { s = runs_per_chunk(count); });
    }
    for (const auto& s : seen) EXPECT_EQ(s, std::vector<int>(count, 1));
  }
}

// Eight chunks that each wait for all eight to be inside: only helpers running beside the caller
// get them all in.
TEST(RunChunks, ChunksRunAtTheSameTime) {
  std::mutex mutex;
  std::condition_variable all_in;
  int inside = 0;
  std::atomic<int> met{0};
  run_chunks(8, [&](std::size_t) {
    std::unique_lock lock(mutex);
    if (++inside == 8) all_in.notify_all();
    if (all_in.wait_for(lock, 60s, [&] { return inside == 8; })) ++met;
  });
  EXPECT_EQ(met.load(), 8);
}

TEST(RunChunks, HelpersStoppedByTheOwnerComeBackAtTheNextCall) {
  EXPECT_EQ(runs_per_chunk(8), std::vector<int>(8, 1));
  shell::stop_all_background();  // would wait for ever if an idle helper did not see the stop
  EXPECT_EQ(shell::running_background_jobs(), std::vector<std::string>{});
  EXPECT_EQ(runs_per_chunk(8), std::vector<int>(8, 1));
  auto jobs = shell::running_background_jobs();
  EXPECT_NE(std::find(jobs.begin(), jobs.end(), "status-chunks"), jobs.end());
}

}  // namespace
}  // namespace quorvant::tweaks
