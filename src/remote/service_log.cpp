#include "remote/service_log.h"

#include <chrono>
#include <deque>
#include <mutex>

#include "core/json.h"
#include "platform/local_time.h"
#include "shell/log_file.h"

namespace quorvant::remote {
namespace {

struct MemoryLog {
  std::mutex mutex;  // the log lock: nothing else is taken while it is held
  std::deque<ServiceLogEntry> entries;
};

MemoryLog& memory_log() {
  static MemoryLog log;
  return log;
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
  auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  ServiceLogEntry entry{platform::format_local_time(now, "%Y-%m-%d %H:%M:%S"), std::string(who), std::string(what), ok};
  shell::append_log_line("service_log.jsonl", "service_log.old.jsonl", core::to_compact(write_log_entry(entry)) + "\n");
  MemoryLog& log = memory_log();
  std::lock_guard lock(log.mutex);
  log.entries.push_back(std::move(entry));
  while (log.entries.size() > SERVICE_LOG_KEPT) log.entries.pop_front();
}

std::vector<ServiceLogEntry> service_log_newest(size_t count) {
  MemoryLog& log = memory_log();
  std::lock_guard lock(log.mutex);
  std::vector<ServiceLogEntry> out;
  for (auto it = log.entries.rbegin(); it != log.entries.rend() && out.size() < count; ++it) out.push_back(*it);
  return out;
}

}  // namespace quorvant::remote
