/*
 * Polls a condition against a deadline of one minute times a load factor read from the
 * environment, sleeping 1, 2, 4, 8, 16 and then 20 ms between tries.
 */
#include "support/eventually.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <thread>

namespace quorvant::testing {

using namespace std::chrono_literals;

double load_factor() {
  const char* text = std::getenv("QUORVANT_TEST_LOAD");
  if (!text) return 1;
  char* end = nullptr;
  double factor = std::strtod(text, &end);
  // Text such as "4x", a factor below 1 and NaN, which fails every comparison, fall back to 1.
  if (end == text || *end != '\0' || !(factor >= 1)) return 1;
  return std::min(factor, 100.0);
}

std::chrono::milliseconds wait_limit() {
  return std::chrono::milliseconds(static_cast<std::int64_t>(60'000 * load_factor()));
}

::testing::AssertionResult eventually(const std::function<bool()>& ready, std::string_view what) {
  auto limit = wait_limit();
  auto deadline = std::chrono::steady_clock::now() + limit;
  auto pause = 1ms;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) {
      // One more try after the deadline, since the condition may have come true during the last
      // sleep.
      if (ready()) break;
      return ::testing::AssertionFailure()
             << std::string(what) << " did not hold within " << limit.count() / 1000.0
             << " s (QUORVANT_TEST_LOAD scales this limit; load factor " << load_factor() << ")";
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
  return ::testing::AssertionSuccess();
}

}  // namespace quorvant::testing
