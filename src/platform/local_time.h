// Wall-clock times in the machine's local time zone.
#pragma once

#include <chrono>
#include <string>

namespace quorvant::platform {

// `time` in local time, formatted by strftime's rules ("%Y-%m-%d %H:%M:%S" and so on).
std::string format_local_time(std::chrono::system_clock::time_point time, const char* format);

// `time` in local time as "YYYY-MM-DD HH:MM:SS.mmm" (milliseconds truncated).
std::string format_local_time_millis(std::chrono::system_clock::time_point time);

}  // namespace quorvant::platform
