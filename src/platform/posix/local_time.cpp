/*
 * Formats time points as local time, with or without a three-digit millisecond tail.
 */
#include "platform/local_time.h"

#include <cstdio>
#include <ctime>

namespace quorvant::platform {

std::string format_local_time(std::chrono::system_clock::time_point time, const char* format) {
  std::time_t t = std::chrono::system_clock::to_time_t(time);
  std::tm local{};
  tzset();  // the zone as set now: Windows applies a changed time zone at once
  localtime_r(&t, &local);
  char buf[256];
  size_t n = std::strftime(buf, sizeof buf, format, &local);
  // strftime returns 0 when the text does not fit the buffer, which gives an empty string.
  return std::string(buf, n);
}

std::string format_local_time_millis(std::chrono::system_clock::time_point time) {
  auto since = time.time_since_epoch();
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since) % 1000;
  // Before 1970 the remainder is negative: -1 ms becomes 999, and subtracting that from the time
  // leaves -1000 ms, so the text reads second -1 plus ".999".
  if (millis.count() < 0) millis += std::chrono::milliseconds(1000);
  char tail[8];
  std::snprintf(tail, sizeof tail, ".%03d", static_cast<int>(millis.count()));
  auto whole = std::chrono::time_point_cast<std::chrono::seconds>(time - millis);
  return format_local_time(whole, "%Y-%m-%d %H:%M:%S") + tail;
}

}  // namespace quorvant::platform
