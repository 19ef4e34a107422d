// One copy of the program in a child process (road_instance), with its own machine root, data
// directory and net_settings.json, driven through its commands; every event it sends is kept in
// order. For the whole-road tests and benchmarks of two copies talking to each other.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/json.h"
#include "platform/process.h"

namespace quorvant::road {

struct InstanceOptions {
  std::string name;          // the folder below the harness's root, and the name in failures
  std::string netns;         // the named network namespace to run in; empty: the caller's
  std::string net_settings;  // the text of net_settings.json; empty: none written
  bool elevated = true;      // QUORVANT_ELEVATED for the copy and the stand-in tools it starts
};

struct Event {
  std::string name;
  Json payload;
};

class Instance {
 public:
  // Creates <root>/<name>/{machine,local}, writes net_settings.json and starts the copy (the
  // installed edition) with QUORVANT_MACHINE and LOCALAPPDATA there; waits for its first line.
  // Error: why it did not start.
  static std::expected<std::unique_ptr<Instance>, std::string> start(const std::filesystem::path& root,
                                                                     const InstanceOptions& options);
  // Ends the input (the copy runs its exit steps), waits a bounded time, then kills what is left.
  ~Instance();
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  // Runs the command and waits up to `limit` for its reply: the value or the error text ("no
  // reply ..." when the copy ended or stayed silent). Thread-safe.
  std::expected<Json, std::string> invoke(const std::string& cmd, const Json& args,
                                          std::chrono::seconds limit = std::chrono::seconds(300));

  // Waits up to `limit` for an event `name` at or after position `from` of the event list for
  // which `match` holds; its position, or nullopt. Thread-safe.
  std::optional<size_t> wait_event(const std::string& name, const std::function<bool(const Json&)>& match,
                                   std::chrono::seconds limit, size_t from = 0);
  // Every event so far, oldest first. Thread-safe.
  std::vector<Event> events() const;
  // Events named `name`, oldest first. Thread-safe.
  std::vector<Json> events_named(const std::string& name) const;

  // Calls `handler` for every later event `name`, one at a time on a thread of its own (so a
  // handler may invoke commands). Set handlers before the events come. Thread-safe.
  void on_event(const std::string& name, std::function<void(const Json&)> handler);

  const std::filesystem::path& machine() const { return machine_; }
  const std::filesystem::path& local_app_data() const { return local_; }
  std::filesystem::path data_dir() const { return local_ / "Quorvant"; }
  // The copy's transport log (empty when none was written).
  std::string p2p_log() const;

 private:
  Instance() = default;
  void read_lines();
  void run_handlers(std::stop_token stop);
  void take_line(const std::string& line);

  std::string name_;
  std::filesystem::path machine_, local_;
  std::unique_ptr<platform::Process> process_;
  std::unique_ptr<platform::LineReader> lines_;

  mutable std::mutex mutex_;  // everything below
  std::condition_variable changed_;
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, std::expected<Json, std::string>> replies_;
  std::vector<Event> events_;
  bool ended_ = false;  // the copy's output ended
  std::map<std::string, std::function<void(const Json&)>> handlers_;
  std::deque<Event> handler_queue_;
  std::mutex write_mutex_;

  std::jthread reader_, handler_thread_;
};

}  // namespace quorvant::road
