// The run journal: one JSON line per tweak run in journal.jsonl of the data directory.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "tweaks/catalog.h"
#include "tweaks/runner.h"

namespace quorvant::tweaks {

struct JournalEntry {
  std::string ts;  // local time "%Y-%m-%d %H:%M:%S"
  std::string id;
  std::string title;
  std::string action;
  std::int32_t code = 0;
  std::uint64_t failed = 0;
  std::string status;
  std::optional<std::string> backup;
  std::vector<std::string> output;  // the last 60 lines
  std::string version;
};

inline constexpr size_t JOURNAL_OUTPUT_LINES = 60;

// The entry of a finished run of `tweak`: the local time now, the run's outcome with its last
// JOURNAL_OUTPUT_LINES lines, the status text after the run and the program's version.
JournalEntry run_journal_entry(const Tweak& tweak, std::string_view action, const RunOutcome& outcome,
                               std::string status);

// The entry as its journal line (compact, keys in order), without the line feed.
Json journal_entry_json(const JournalEntry& entry);

// Appends the entry's line whole, or leaves the journal as it was. Error: "Строка журнала не
// записана: " and the system's text.
std::expected<void, std::string> append_journal(const JournalEntry& entry);

// The note of a run of `total` tweaks, `unwritten` of whose journal lines were not written, for
// its summary: that the run cannot be undone from its history.
std::string unjournaled_note(size_t unwritten, size_t total);

// The entry of one journal line, or nothing when the line is not a valid entry.
std::optional<JournalEntry> read_journal(std::string_view line);

// The get_journal reply: at most `limit` valid entries, newest first.
Json get_journal(std::uint64_t limit);

}  // namespace quorvant::tweaks
