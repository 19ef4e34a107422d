// The maintenance log: one JSON line per event in service_log.jsonl of the data directory, and
// the newest entries of this run in memory for the owner's status page.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/json_fwd.h"

namespace quorvant::remote {

inline constexpr size_t SERVICE_LOG_KEPT = 300;  // entries kept in memory
inline constexpr const char* SERVICE_LOG_SELF = "Quorvant";  // `who` of the program's own entries

struct ServiceLogEntry {
  std::string ts;   // local time, "%Y-%m-%d %H:%M:%S"
  std::string who;  // SERVICE_LOG_SELF or the peer's address text
  std::string what;
  bool ok = false;
};

// {"ts", "who", "what", "ok"} in that order.
Json write_log_entry(const ServiceLogEntry& entry);

// Stamps the entry with the local time, appends its compact line to service_log.jsonl (one write,
// outside the log lock; a file above 1 MiB is first renamed service_log.old.jsonl; any file
// failure is ignored), then adds it to the in-memory list, dropping the oldest past 300.
// Thread-safe; holding the log lock takes no other lock.
void service_log_append(std::string_view who, std::string_view what, bool ok);

// Up to `count` of the in-memory entries, newest first. Thread-safe.
std::vector<ServiceLogEntry> service_log_newest(size_t count);

}  // namespace quorvant::remote
