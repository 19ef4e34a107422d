// The owner of the process's long-running work (tweak runs, fan loops, the overclocking guard,
// update jobs, the blocking pool's threads): each job is named, runs on a std::jthread of its own
// with a stop token, and is kept here until it has ended. Nothing here runs at exit: a job still
// running then ends with the process, so the exit steps stay the only things the exit waits for.
#pragma once

#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

namespace quorvant::shell {

using BackgroundJob = std::move_only_function<void(std::stop_token)>;
using JobId = std::uint64_t;

// Starts `job` on a thread named `name` and returns its id; the thread of a job that has ended
// is joined by a later start or wait. Throws std::system_error when no thread can be made
// (nothing started). The job must not throw. Thread-safe.
JobId start_background(std::string name, BackgroundJob job);

// Asks job `id` to stop through its token; nothing when it has ended. Thread-safe.
void request_background_stop(JobId id);

// Returns once job `id` has ended (at once when it has, or when called from that job). Thread-safe.
void wait_background(JobId id);

// The names of the jobs that have not ended, in start order. Thread-safe.
std::vector<std::string> running_background_jobs();

// For tests: returns once every job, including those started meanwhile, has ended; a job that
// calls it does not wait for itself. Thread-safe.
void wait_all_background();

// For tests: asks every job to stop, then waits as wait_all_background. Thread-safe.
void stop_all_background();

}  // namespace quorvant::shell
