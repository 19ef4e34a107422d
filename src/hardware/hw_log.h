// The hardware layer's log: hardware.log in the data directory, one line per event that changed
// what drives a fan without a command asking for it (a fan handed back for want of readings, a
// hand-back the exit could not finish).
#pragma once

#include <string>
#include <string_view>

namespace quorvant::hardware {

// The log file's path.
std::string hw_log_path();

// Appends "<local time> <line>" with one write; a failure is ignored. Thread-safe.
void hw_log(std::string_view line);

}  // namespace quorvant::hardware
