/*
 * Turns finished runs into lines of journal.jsonl and reads them back. Writing goes from
 * run_journal_entry() through journal_entry_json() to append_journal(); get_journal() splits the
 * file, has read_journal() check each line and puts the accepted entries through
 * journal_entry_json() again. The writer and the reader must therefore agree on keys and types: a
 * line that read_journal() refuses disappears from the reply without an error.
 */
#include "tweaks/journal.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include "core/text.h"
#include "platform/fs.h"
#include "platform/local_time.h"
#include "platform/regular_file.h"
#include "shell/data_dir.h"
#include "shell/product.h"

namespace quorvant::tweaks {
namespace {

// A run adds one line of a few kilobytes at most (its output is cut to JOURNAL_OUTPUT_LINES): 64 MiB
// holds tens of thousands of runs, and reading it takes well under a second.
constexpr std::uint64_t JOURNAL_READ_LIMIT = 64 << 20;

std::string journal_path() { return shell::data_file_path("journal.jsonl"); }

}  // namespace

JournalEntry run_journal_entry(const Tweak& tweak, std::string_view action, const RunOutcome& outcome,
                               std::string status) {
  JournalEntry entry;
  entry.ts = platform::format_local_time(std::chrono::system_clock::now(), "%Y-%m-%d %H:%M:%S");
  entry.id = tweak.id;
  entry.title = tweak.title;
  entry.action = std::string(action);
  entry.code = outcome.code;
  entry.failed = outcome.failed;
  entry.status = std::move(status);
  entry.backup = outcome.backup;
  // Keeps the end of the output: of 75 lines those from index 15 on are copied, while an output of
  // 60 lines or fewer is copied whole.
  size_t keep = std::min(outcome.output.size(), JOURNAL_OUTPUT_LINES);
  entry.output.assign(outcome.output.end() - static_cast<std::ptrdiff_t>(keep), outcome.output.end());
  entry.version = std::string(shell::PRODUCT_VERSION);
  return entry;
}

Json journal_entry_json(const JournalEntry& e) {
  return Json{{"ts", e.ts},         {"id", e.id},
              {"title", e.title},   {"action", e.action},
              {"code", e.code},     {"failed", e.failed},
              {"status", e.status}, {"backup", core::optional_json(e.backup)},
              {"output", e.output}, {"version", e.version}};
}

std::expected<void, std::string> append_journal(const JournalEntry& entry) {
  // Compact JSON escapes line feeds inside strings, so the one added here is the only one and an
  // entry stays on one line. It goes out in the same call as the entry, so the two are not written
  // separately.
  auto written = platform::append_line(journal_path(), core::to_compact(journal_entry_json(entry)) + "\n");
  if (!written) return std::unexpected("Строка журнала не записана: " + written.error());
  return {};
}

std::string unjournaled_note(size_t unwritten, size_t total) {
  return "Строки журнала не записаны: " + std::to_string(unwritten) + " из " + std::to_string(total) +
         ". Этот запуск нельзя отменить из истории.";
}

// All or nothing: one required key that is missing or of the wrong type refuses the whole line.
// Only `backup` and `version` may be absent, and unknown keys are ignored.
std::optional<JournalEntry> read_journal(std::string_view line) {
  auto parsed = core::parse_json_strict(line, "journal.jsonl");
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json& o = *parsed;
  auto text = [&](const char* key, std::string& out) {
    auto it = o.find(key);
    if (it == o.end() || !it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  };
  JournalEntry e;
  if (!text("ts", e.ts) || !text("id", e.id) || !text("title", e.title) || !text("action", e.action) ||
      !text("status", e.status))
    return std::nullopt;
  auto code = o.find("code");
  if (code == o.end() || !code->is_number_integer()) return std::nullopt;
  // The parser stores non-negative integers as unsigned, so the upper bound is tested there and
  // the lower bound on signed values. 2147483648 and -2147483649 are both refused; without the
  // test the cast below would turn them into other codes.
  if (code->is_number_unsigned() ? code->get<std::uint64_t>() > std::numeric_limits<std::int32_t>::max()
                                 : code->get<std::int64_t>() < std::numeric_limits<std::int32_t>::min())
    return std::nullopt;
  e.code = static_cast<std::int32_t>(code->get<std::int64_t>());
  auto failed = o.find("failed");
  // A negative count or one written as 1.0 is not an unsigned number for the parser, so its line
  // is refused.
  if (failed == o.end() || !failed->is_number_unsigned()) return std::nullopt;
  e.failed = failed->get<std::uint64_t>();
  if (auto b = o.find("backup"); b != o.end() && !b->is_null()) {
    if (!b->is_string()) return std::nullopt;
    e.backup = b->get<std::string>();
  }
  auto output = o.find("output");
  if (output == o.end() || !output->is_array()) return std::nullopt;
  for (const Json& l : *output) {
    if (!l.is_string()) return std::nullopt;
    e.output.push_back(l.get<std::string>());
  }
  // A line without a version is still an entry, with an empty version; a version that is not a
  // string refuses the line.
  if (auto v = o.find("version"); v != o.end()) {
    if (!v->is_string()) return std::nullopt;
    e.version = v->get<std::string>();
  }
  return e;
}

Json get_journal(std::uint64_t limit) {
  Json reply = Json::array();
  auto text = platform::read_regular_file(journal_path(), JOURNAL_READ_LIMIT);
  if (!text) return reply;
  std::vector<JournalEntry> entries;
  std::string_view rest = *text;
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    // A last line without a line feed is still read: `line` then takes all that is left and `rest`
    // becomes empty, which ends the loop.
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // Each line on its own: one damaged line must not hide the rest of the journal.
    if (!core::is_valid_utf8(line)) continue;
    if (auto entry = read_journal(line)) entries.push_back(std::move(*entry));
  }
  // Compared as 64-bit numbers, so a huge limit is cut to the entry count before it becomes a
  // size_t. With 5 entries and a limit of 2 the loop replies with indexes 4 and 3.
  size_t keep = std::min<std::uint64_t>(limit, entries.size());
  for (size_t i = 0; i < keep; ++i) reply.push_back(journal_entry_json(entries[entries.size() - 1 - i]));
  return reply;
}

}  // namespace quorvant::tweaks
