#include "platform/local_time.h"

#include <ctime>

namespace quorvant::platform {

std::string format_local_time(std::chrono::system_clock::time_point time, const char* format) {
  std::time_t t = std::chrono::system_clock::to_time_t(time);
  std::tm local{};
  tzset();  // the zone as set now: Windows applies a changed time zone at once
  localtime_r(&t, &local);
  char buf[256];
  size_t n = std::strftime(buf, sizeof buf, format, &local);
  return std::string(buf, n);
}

}  // namespace quorvant::platform
