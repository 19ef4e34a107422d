// The maintenance log: one JSON line per event in service_log.jsonl of the data directory, and
// the newest entries of this run in memory for the owner's status page. What outsiders cause is
// counted, not written line by line, and the lines of admitted sessions are never rotated away,
// nor pushed out of the owner's view by outsiders' summaries.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_fwd.h"
#include "platform/clock.h"

namespace quorvant::remote {

inline constexpr size_t SERVICE_LOG_KEPT = 300;  // entries kept in memory
inline constexpr const char* SERVICE_LOG_SELF = "Quorvant";  // `who` of the program's own entries
inline constexpr unsigned long long SERVICE_LOG_ROTATE_ABOVE = 1'048'576;
inline constexpr size_t REFUSAL_SOURCES_PER_MINUTE = 64;  // further sources share one count

struct ServiceLogEntry {
  std::string ts;   // local time, "%Y-%m-%d %H:%M:%S"
  std::string who;  // SERVICE_LOG_SELF or the peer's address text
  std::string what;
  bool ok = false;
};

// {"ts", "who", "what", "ok"} in that order.
Json write_log_entry(const ServiceLogEntry& entry);

// Stamps the entry with the local time, appends its compact line to service_log.jsonl (one write,
// outside the log lock; any file failure is ignored), then adds it to the in-memory list,
// dropping the oldest past 300. A line from a peer (who other than SERVICE_LOG_SELF) marks the
// file as holding a session: above SERVICE_LOG_ROTATE_ABOVE such a file is kept as
// service_log.<n>.jsonl (the next free n from 1), while a file without one replaces
// service_log.old.jsonl. Thread-safe; holding the log lock takes no other lock.
void service_log_append(std::string_view who, std::string_view what, bool ok);

// A refused connection from outside a session (ok false), counted per `who`, kind and minute. The
// kind is `what` itself, or `group` when given (refusals whose texts differ). The minute's first
// refusal enters the in-memory list at once and later ones update its count ("<what> (за минуту:
// N)", or "<first what> и ещё N−1 за минуту" for a group); the file gets one line per `who`, kind
// and minute once the minute has passed. Past REFUSAL_SOURCES_PER_MINUTE kinds in a minute the
// others share one line of SERVICE_LOG_SELF. These summaries give way to every other line, in
// memory and in service_log_newest. Thread-safe.
void service_log_refusal(std::string_view who, std::string_view what, std::string_view group = {});

// A refused command of an admitted session (ok false): counted as service_log_refusal does, all
// of one `who`'s refusals of a minute on one line, but kept and shown like the session's other
// lines. Thread-safe.
void service_log_session_refusal(std::string_view who, std::string_view what);

// The clock that times the refusals' minutes (the system's until set); for tests. Thread-safe.
void set_service_log_clock(std::shared_ptr<platform::Clock> clock);

// Tests: the log as when the process starts: nothing in memory, no counted refusals, the file's
// session mark unknown and the system's clock. Thread-safe.
void service_log_forget();

// Writes the counted lines whose minute has passed; with `all`, every counted line now.
// Thread-safe.
void service_log_flush(bool all);

// Up to `count` of the in-memory entries, newest first: every entry but the outsider summaries
// first, those only in the places left (the owner's view keeps a session under a flood).
// Thread-safe.
std::vector<ServiceLogEntry> service_log_newest(size_t count);

}  // namespace quorvant::remote
