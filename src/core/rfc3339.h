// RFC 3339 date-times: reading every form the standard allows, writing the UTC form.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace quorvant::core {

using SystemTimeNs = std::chrono::sys_time<std::chrono::nanoseconds>;

// Reads "YYYY-MM-DD" + "T", "t" or a space + "hh:mm:ss", an optional fraction of one or more
// digits (read to nanoseconds), and "Z", "z" or "+hh:mm"/"-hh:mm" (within one day). A second
// of 60 (a leap second) is accepted. Anything else, or a date that does not exist, gives nothing.
std::optional<SystemTimeNs> parse_rfc3339(std::string_view text);

// The UTC form with the offset written "+00:00"; the fraction of the second has 3, 6 or 9
// digits as needed and is left out when zero.
std::string format_rfc3339_utc(SystemTimeNs time);

}  // namespace quorvant::core
