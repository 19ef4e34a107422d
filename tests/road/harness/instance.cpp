/*
 * Runs a copy of the program as a child process and talks to it in JSON lines: requests go to its
 * input, replies and events come back on its output. One thread sorts the incoming lines into the
 * reply map and the event list and wakes whoever waits; a second calls the event handlers, so a
 * slow handler does not hold up the reading. Both share their state with the callers under mutex_,
 * while write_mutex_ guards the child's input. Closing that input is what sets off the shutdown.
 */
#include "road/harness/instance.h"

#include <fstream>
#include <sstream>

#include "core/command_line.h"

namespace quorvant::road {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Errors from creating the folder are not looked at: the file then cannot be opened, the stream is
// already failed, and the check after the flush reports it.
std::expected<void, std::string> write_file(const fs::path& file, const std::string& text) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  std::ofstream out(file, std::ios::binary);
  out << text;
  if (!out.flush()) return std::unexpected("cannot write " + file.string());
  return {};
}

platform::ChildCommand instance_command(const InstanceOptions& options, const fs::path& machine, const fs::path& local) {
  std::vector<std::string> argv = {ROAD_INSTANCE};
  platform::ChildCommand command{ROAD_INSTANCE, "", {}};
  if (!options.netns.empty()) {
    argv.insert(argv.begin(), {"ip", "netns", "exec", options.netns});
    command.program = "/usr/sbin/ip";
  }
  command.command_line = core::build_command_line(argv).value();
  command.options.in = platform::Stdio::pipe;
  command.options.out = platform::Stdio::pipe;
  command.options.err = platform::Stdio::inherit;
  command.options.env = {{"QUORVANT_MACHINE", machine.string()},
                         {"LOCALAPPDATA", local.string()},
                         {"QUORVANT_ELEVATED", options.elevated ? "1" : "0"}};
  return command;
}

}  // namespace

std::expected<std::unique_ptr<Instance>, std::string> Instance::start(const fs::path& root, const InstanceOptions& options) {
  std::unique_ptr<Instance> instance(new Instance());
  instance->name_ = options.name;
  instance->machine_ = root / options.name / "machine";
  instance->local_ = root / options.name / "local";
  std::error_code ec;
  fs::create_directories(instance->machine_, ec);
  fs::create_directories(instance->local_, ec);
  if (!options.net_settings.empty())
    if (auto written = write_file(instance->data_dir() / "net_settings.json", options.net_settings); !written)
      return std::unexpected(written.error());
  auto process = platform::spawn(instance_command(options, instance->machine_, instance->local_));
  if (!process) return std::unexpected(options.name + ": " + process.error());
  instance->process_ = std::make_unique<platform::Process>(std::move(*process));
  instance->lines_ = std::make_unique<platform::LineReader>(instance->process_->stdout_pipe());
  // Read here, before the reader thread exists, so two threads never use lines_ at once; the ready
  // event is consumed and does not show up in events(). On failure the instance's destructor ends
  // the process.
  auto first = instance->lines_->next(120s);
  if (!first || !first->starts_with(R"({"event":"ready")")) return std::unexpected(options.name + " did not start: " + first.value_or(""));
  Instance* self = instance.get();
  instance->reader_ = std::jthread([self] { self->read_lines(); });
  instance->handler_thread_ = std::jthread([self](std::stop_token stop) { self->run_handlers(stop); });
  return instance;
}

// The order matters: closing the input lets the copy exit, its exit ends the output, and that ends
// the reader's loop, which can then be joined.
Instance::~Instance() {
  if (!process_) return;  // the copy never started
  {
    std::lock_guard held(write_mutex_);
    process_->stdin_pipe().close();
  }
  // The exit steps are bounded (a few seconds each); a copy that hangs is ended by force.
  if (!process_->wait_exit_unreaped(60s)) process_->kill_tree();
  process_->wait();
  if (reader_.joinable()) reader_.join();
  {
    std::lock_guard held(mutex_);  // so the handler thread cannot miss the wake-up
    handler_thread_.request_stop();
  }
  // A stop request does not wake a plain condition_variable wait, so this does. The thread is
  // joined by its jthread's destructor after this body, before the mutexes and changed_, declared
  // earlier, are destroyed.
  changed_.notify_all();
}

void Instance::read_lines() {
  while (auto line = lines_->next()) take_line(*line);
  std::lock_guard held(mutex_);
  ended_ = true;
  changed_.notify_all();
}

void Instance::take_line(const std::string& line) {
  auto parsed = core::parse_json_strict(line, name_);
  if (!parsed || !parsed->is_object()) return;  // not ours (a sanitizer's report goes to stderr)
  std::lock_guard held(mutex_);
  if (parsed->contains("event")) {
    Event event{(*parsed)["event"].get<std::string>(), (*parsed)["payload"]};
    // Queued as a copy, before the move below empties the event. An event whose handler is not set
    // yet is only recorded, never replayed.
    if (handlers_.contains(event.name)) handler_queue_.push_back(event);
    events_.push_back(std::move(event));
  } else if ((*parsed)["reply"].is_number_unsigned()) {
    auto id = (*parsed)["reply"].get<std::uint64_t>();
    if (parsed->contains("ok")) replies_[id] = (*parsed)["ok"];
    else replies_[id] = std::unexpected((*parsed)["err"].is_string() ? (*parsed)["err"].get<std::string>() : line);
  }
  changed_.notify_all();
}

void Instance::run_handlers(std::stop_token stop) {
  std::unique_lock held(mutex_);
  for (;;) {
    changed_.wait(held, [&] { return stop.stop_requested() || !handler_queue_.empty(); });
    if (stop.stop_requested()) return;
    Event event = std::move(handler_queue_.front());
    handler_queue_.pop_front();
    // The handler is copied and called without the lock: it may call invoke(), which takes mutex_,
    // and on_event() may replace the entry meanwhile.
    auto handler = handlers_[event.name];
    held.unlock();
    handler(event.payload);
    held.lock();
  }
}

std::expected<Json, std::string> Instance::invoke(const std::string& cmd, const Json& args, std::chrono::seconds limit) {
  std::uint64_t id = 0;
  {
    std::lock_guard held(mutex_);
    id = next_id_++;
  }
  {
    // Keeps each request line whole among concurrent callers. mutex_ is not held here, so the
    // reader can go on emptying the output even while this write blocks on a full pipe.
    std::lock_guard held(write_mutex_);
    Json request{{"id", id}, {"cmd", cmd}, {"args", args}};
    if (!process_->stdin_pipe().write(core::to_compact(request) + "\n"))
      return std::unexpected("no reply from " + name_ + ": its input is closed");
  }
  std::unique_lock held(mutex_);
  changed_.wait_for(held, limit, [&] { return ended_ || replies_.contains(id); });
  auto found = replies_.find(id);
  if (found == replies_.end())
    return std::unexpected("no reply from " + name_ + " to " + cmd + (ended_ ? ": it ended" : " in time"));
  auto reply = std::move(found->second);
  replies_.erase(found);
  return reply;
}

std::optional<size_t> Instance::wait_event(const std::string& name, const std::function<bool(const Json&)>& match,
                                           std::chrono::seconds limit, size_t from) {
  std::unique_lock held(mutex_);
  std::optional<size_t> at;
  // `match` runs with mutex_ held, so it must not call methods of this instance that lock it.
  // Events recorded before the call count too; after a hit at 4, pass 5 as `from` to find the next
  // one.
  changed_.wait_for(held, limit, [&] {
    for (size_t i = from; i < events_.size(); ++i)
      if (events_[i].name == name && match(events_[i].payload)) {
        at = i;
        return true;
      }
    return ended_;
  });
  return at;
}

std::vector<Event> Instance::events() const {
  std::lock_guard held(mutex_);
  // A copy, so the caller can walk it while the reader goes on adding.
  return events_;
}

std::vector<Json> Instance::events_named(const std::string& name) const {
  std::vector<Json> out;
  for (const Event& event : events())
    if (event.name == name) out.push_back(event.payload);
  return out;
}

void Instance::on_event(const std::string& name, std::function<void(const Json&)> handler) {
  std::lock_guard held(mutex_);
  handlers_[name] = std::move(handler);
}

std::string Instance::p2p_log() const {
  std::ifstream in(data_dir() / "p2p.log", std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace quorvant::road
