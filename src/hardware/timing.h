// The hardware layer's durations, and the clock its timed loops read and sleep on, so that tests
// can run the long waits (the snapshot cache, the companion's 3 s grace, the 2 s worker cycles)
// fast. Waits on a process or pipe keep real time (platform::Deadline).
#pragma once

#include <chrono>
#include <memory>
#include <stop_token>

#include "platform/clock.h"

namespace quorvant::hardware {

struct HwTiming {
  std::shared_ptr<platform::Clock> clock = platform::system_clock();
  // A companion that has not answered within this is ended, so that it cannot hold the
  // companion lock (and every sensor reader, and the exit) for ever.
  std::chrono::milliseconds answer_timeout{5000};
  // The first answer after a start: a companion that is slow to find its sensors is not ended
  // on every request for it.
  std::chrono::milliseconds first_answer_timeout{15000};
  // The cycle of the fan-control loop and of the GPU fan-curve worker.
  std::chrono::milliseconds cycle{2000};
  // What the GPU fan-curve worker's last round of NVML calls may take: a stop (or a new worker)
  // waits a cycle and this for its hand-back.
  std::chrono::milliseconds curve_stop_margin{1000};
  // A board fan the fan-control loop drives is handed back this long after its last usable
  // reading, however long the companion takes to answer or fail meanwhile: "default" is sent, or
  // the input of a companion that does not answer is closed (it then hands its fans back itself).
  std::chrono::milliseconds unread_limit{5000};
  // And it is back by this long after that reading, the companion's own promise
  // (COMPANION_IDLE_HAND_BACK): a companion that has not answered or left by then is terminated a
  // second before, and a new one is asked for the hand-back.
  std::chrono::milliseconds hand_back_deadline{10000};
  // Everything the application's exit step waits for together (shutdown.h).
  std::chrono::milliseconds exit_budget{3000};
  // Fans left manual whose hand-back failed (a driver not ready, a call refused), and a start-up
  // guard whose fans another running copy holds, try again this often.
  std::chrono::milliseconds hand_back_retry{5000};
  // A GPU test tool asked to stop is ended this long after the request when it is still there.
  std::chrono::milliseconds tool_stop_grace{10000};
  // A load test's tool that prints nothing for its test time and this much more is ended.
  std::chrono::milliseconds tool_silence_margin{60000};
};

// Consecutive cycles without a usable reading (or with a driven fan standing still) after which a
// fan loop hands the fan back to its automatic mode: one missed reading sends nothing, a fan left
// at a fixed duty while its temperature is unknown is the worse outcome.
inline constexpr int HAND_BACK_AFTER_CYCLES = 5;

// The system clock and the product's intervals.
HwTiming default_hw_timing();

// The timing in force (a copy).
HwTiming hw_timing();

// Replaces the timing (tests).
void set_hw_timing(HwTiming timing);

// Sleeps `d` on the timing's clock in slices of at most 100 ms, so that a stop is seen soon;
// returns false as soon as `stop` is requested.
bool sleep_unless_stopped(std::stop_token stop, std::chrono::milliseconds d);

}  // namespace quorvant::hardware
