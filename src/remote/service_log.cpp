#include "remote/service_log.h"

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <optional>

#include "core/json.h"
#include "core/locked.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/local_time.h"
#include "platform/regular_file.h"
#include "shell/data_dir.h"

namespace quorvant::remote {
namespace {
constexpr const char* FILE_NAME = "service_log.jsonl";
constexpr const char* OLD_FILE_NAME = "service_log.old.jsonl";
// The log is set aside once it passes SERVICE_LOG_ROTATE_ABOVE; the margin covers a few appends
// whose rotation failed.
constexpr std::uint64_t SERVICE_LOG_READ_LIMIT = 8 * SERVICE_LOG_ROTATE_ABOVE;
constexpr const char* OTHER_SOURCES_TEXT = "Отклонено: подключения с других адресов";
constexpr auto REFUSAL_PERIOD = std::chrono::minutes(1);
constexpr const char* OTHERS_KEY = "";  // other keys hold a line break
constexpr const char* SESSION_REFUSAL_GROUP = "команда";

// One entry of the in-memory list.
struct Kept {
  ServiceLogEntry entry;
  std::uint64_t serial = 0;  // so that a counted entry can be found again
  bool outsider = false;     // a counted summary of refusals from outside a session
};

struct MemoryLog {
  std::mutex mutex;  // the log lock: nothing else is taken while it is held
  std::deque<Kept> entries;
  std::uint64_t next_serial = 0;
};

MemoryLog& memory_log() {
  static MemoryLog log;
  return log;
}

// The file and whether it holds a session's line (unknown until first needed: read then).
struct LogFile {
  std::mutex mutex;  // taken alone, around one append and its rotation
  std::optional<bool> holds_session;
};

LogFile& log_file() {
  static LogFile file;
  return file;
}

// A peer's line that is not a refusal: only a connection that proved the code writes one.
bool is_session_line(std::string_view who, std::string_view what) {
  return who != SERVICE_LOG_SELF && !what.starts_with("Отклонено");
}

bool is_session_line(const Json& entry) {
  if (!entry.is_object()) return false;
  auto who = entry.find("who");
  auto what = entry.find("what");
  return who != entry.end() && what != entry.end() && who->is_string() && what->is_string() &&
         is_session_line(who->get_ref<const std::string&>(), what->get_ref<const std::string&>());
}

bool file_holds_session(const std::string& path) {
  auto text = platform::read_regular_file(path, SERVICE_LOG_READ_LIMIT);
  if (!text) return false;
  size_t start = 0;
  while (start < text->size()) {
    size_t end = text->find('\n', start);
    if (end == std::string::npos) end = text->size();
    core::JsonReadOptions options;
    options.max_depth = 4;
    if (auto entry = core::parse_json_strict(std::string_view(*text).substr(start, end - start), "", options);
        entry && is_session_line(*entry))
      return true;
    start = end + 1;
  }
  return false;
}

std::string kept_file_name() {
  for (int n = 1;; ++n) {
    std::string name = "service_log." + std::to_string(n) + ".jsonl";
    if (!platform::path_exists(shell::data_file_path(name))) return name;
  }
}

void append_line(const ServiceLogEntry& entry) {
  bool session = is_session_line(entry.who, entry.what);
  std::string line = core::to_compact(write_log_entry(entry)) + "\n";
  LogFile& file = log_file();
  std::lock_guard held(file.mutex);
  std::string path = shell::data_file_path(FILE_NAME);
  if (auto size = platform::file_size(path); size && *size > SERVICE_LOG_ROTATE_ABOVE) {
    if (!file.holds_session) file.holds_session = file_holds_session(path);
    std::string aside = *file.holds_session ? kept_file_name() : OLD_FILE_NAME;
    if (platform::rename_path(path, shell::data_file_path(aside))) file.holds_session = false;
  }
  if (platform::append_line(path, line) && session) file.holds_session = true;
}

// Adds `entry` to the list; its serial. Past SERVICE_LOG_KEPT the oldest outsider summary goes
// first, so that floods from outside never push the lines of sessions out of memory.
std::uint64_t remember(ServiceLogEntry entry, bool outsider) {
  MemoryLog& log = memory_log();
  std::lock_guard lock(log.mutex);
  log.entries.push_back(Kept{std::move(entry), ++log.next_serial, outsider});
  while (log.entries.size() > SERVICE_LOG_KEPT) {
    auto oldest = std::find_if(log.entries.begin(), log.entries.end(), [](const Kept& kept) { return kept.outsider; });
    log.entries.erase(oldest == log.entries.end() ? log.entries.begin() : oldest);
  }
  return log.next_serial;
}

void rename_remembered(std::uint64_t serial, const std::string& what) {
  MemoryLog& log = memory_log();
  std::lock_guard lock(log.mutex);
  for (size_t i = log.entries.size(); i-- > 0;) {
    if (log.entries[i].serial != serial) continue;
    log.entries[i].entry.what = what;
    return;
  }
}

core::Locked<std::shared_ptr<platform::Clock>>& clock_slot() {
  static core::Locked<std::shared_ptr<platform::Clock>> slot{.mutex = {}, .value = platform::system_clock()};
  return slot;
}

platform::MonoTime monotonic_now() {
  auto& slot = clock_slot();
  std::lock_guard held(slot.mutex);
  return slot.value->now();
}

std::string now_text() {
  auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  return platform::format_local_time(now, "%Y-%m-%d %H:%M:%S");
}

// One `who`'s refusals of the current minute.
struct Refusals {
  ServiceLogEntry first;
  platform::MonoTime ends;
  std::uint64_t count = 0;
  std::uint64_t serial = 0;

  bool grouped = false;  // refusals of several kinds share the count
  bool outsider = true;  // from outside a session: never shown in place of a session's lines

  std::string counted_what() const {
    if (count == 1) return first.what;
    if (grouped) return first.what + " и ещё " + std::to_string(count - 1) + " за минуту";
    return first.what + " (за минуту: " + std::to_string(count) + ")";
  }
};

struct RefusalTable {
  std::mutex mutex;  // taken alone; file lines are written after it is released
  std::map<std::string, Refusals> by_key;  // who, a line break, the kind
};

RefusalTable& refusal_table() {
  static RefusalTable table;
  return table;
}

// Takes the finished minutes (all of them with `all`) out of the table, as file entries.
std::vector<ServiceLogEntry> take_finished(RefusalTable& table, platform::MonoTime now, bool all) {
  std::vector<ServiceLogEntry> done;
  for (auto it = table.by_key.begin(); it != table.by_key.end();) {
    if (!all && now < it->second.ends) {
      ++it;
      continue;
    }
    ServiceLogEntry entry = it->second.first;
    entry.what = it->second.counted_what();
    done.push_back(std::move(entry));
    it = table.by_key.erase(it);
  }
  return done;
}

void write_all(const std::vector<ServiceLogEntry>& entries) {
  for (const auto& entry : entries) append_line(entry);
}

}  // namespace

Json write_log_entry(const ServiceLogEntry& entry) {
  Json out = Json::object();
  out["ts"] = entry.ts;
  out["who"] = entry.who;
  out["what"] = entry.what;
  out["ok"] = entry.ok;
  return out;
}

void service_log_append(std::string_view who, std::string_view what, bool ok) {
  service_log_flush(false);
  ServiceLogEntry entry{now_text(), std::string(who), std::string(what), ok};
  append_line(entry);
  remember(std::move(entry), false);
}

namespace {

// Counts one refusal (see service_log_refusal); `outsider` marks lines the owner's view may drop
// for a session's.
void count_refusal(std::string_view who, std::string_view what, std::string_view group, bool outsider) {
  RefusalTable& table = refusal_table();
  auto now = monotonic_now();
  std::string key = std::string(who) + '\n' + std::string(group.empty() ? what : group);
  std::vector<ServiceLogEntry> finished;
  {
    std::lock_guard held(table.mutex);
    finished = take_finished(table, now, false);
    auto found = table.by_key.find(key);
    if (found == table.by_key.end() && outsider && table.by_key.size() >= REFUSAL_SOURCES_PER_MINUTE) {
      found = table.by_key.find(OTHERS_KEY);
      if (found == table.by_key.end()) {
        Refusals others{{now_text(), SERVICE_LOG_SELF, OTHER_SOURCES_TEXT, false}, now + REFUSAL_PERIOD};
        others.serial = remember(others.first, true);
        found = table.by_key.emplace(OTHERS_KEY, std::move(others)).first;
      }
    }
    if (found == table.by_key.end()) {
      Refusals fresh{{now_text(), std::string(who), std::string(what), false}, now + REFUSAL_PERIOD};
      fresh.grouped = !group.empty();
      fresh.outsider = outsider;
      fresh.serial = remember(fresh.first, outsider);
      found = table.by_key.emplace(std::move(key), std::move(fresh)).first;
    }
    Refusals& refusals = found->second;
    if (++refusals.count > 1) rename_remembered(refusals.serial, refusals.counted_what());
  }
  write_all(finished);
}

}  // namespace

void service_log_refusal(std::string_view who, std::string_view what, std::string_view group) {
  count_refusal(who, what, group, true);
}

void service_log_session_refusal(std::string_view who, std::string_view what) {
  count_refusal(who, what, SESSION_REFUSAL_GROUP, false);
}

void set_service_log_clock(std::shared_ptr<platform::Clock> clock) {
  auto& slot = clock_slot();
  std::lock_guard held(slot.mutex);
  slot.value = std::move(clock);
}

void service_log_forget() {
  {
    RefusalTable& table = refusal_table();
    std::lock_guard held(table.mutex);
    table.by_key.clear();
  }
  {
    MemoryLog& log = memory_log();
    std::lock_guard lock(log.mutex);
    log.entries.clear();
    log.next_serial = 0;
  }
  {
    LogFile& file = log_file();
    std::lock_guard held(file.mutex);
    file.holds_session.reset();
  }
  set_service_log_clock(platform::system_clock());
}

void service_log_flush(bool all) {
  RefusalTable& table = refusal_table();
  std::vector<ServiceLogEntry> finished;
  {
    std::lock_guard held(table.mutex);
    finished = take_finished(table, monotonic_now(), all);
  }
  write_all(finished);
}

std::vector<ServiceLogEntry> service_log_newest(size_t count) {
  MemoryLog& log = memory_log();
  std::lock_guard lock(log.mutex);
  // Every other line first, newest first; outsider summaries only fill the places left.
  std::vector<bool> shown(log.entries.size(), false);
  size_t taken = 0;
  for (bool outsider : {false, true}) {
    for (size_t i = log.entries.size(); i-- > 0 && taken < count;) {
      if (log.entries[i].outsider != outsider) continue;
      shown[i] = true;
      ++taken;
    }
  }
  std::vector<ServiceLogEntry> out;
  for (size_t i = log.entries.size(); i-- > 0;) {
    if (shown[i]) out.push_back(log.entries[i].entry);
  }
  return out;
}

}  // namespace quorvant::remote
