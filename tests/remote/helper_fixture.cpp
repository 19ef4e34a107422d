/*
 * Builds what a helper-side test needs around the code under test. ScriptedHost spawns a separate
 * host process, reads its port from the first line it prints and then steers it through its pipes.
 * FakeSearch replaces the process-wide connection search with a callback that records the call,
 * waits while held and runs the answer the test set. HelperTest::found_at joins the two: its
 * answer opens a TCP link to the scripted host. ClientEvents reads the recorded page events afresh
 * on each query, so its waits also see events that came before them.
 */
#include "helper_fixture.h"

#include <thread>

#include "core/command_line.h"
#include "platform/machine.h"
#include "platform/socket.h"
#include "remote/account.h"
#include "shell/command.h"

namespace quorvant::remote::fixture {

using namespace std::chrono_literals;

std::string accept_message(const std::optional<std::string>& token) {
  Json accept{{"ok", true}, {"host", owner_identity()}, {"idle", 900}};
  if (token) accept["resume"] = *token;
  return core::to_compact(accept);
}

// In byte order, as messages carry their keys.
Json owner_identity() { return Json{{"cabinet", "OWNERCABINET12"}, {"login", "owner"}, {"pc", "OWNER-PC"}}; }

ScriptedHost::ScriptedHost(const std::vector<std::string>& steps, const std::string& bind, const std::string& code,
                           const std::vector<std::string>& prefix) {
  // The prefix comes first, so argv.front() is the program to spawn: SESSION_PEER itself without a
  // prefix, or the wrapper that then runs it.
  std::vector<std::string> argv = prefix;
  argv.insert(argv.end(), {SESSION_PEER, "host", bind, code});
  argv.insert(argv.end(), steps.begin(), steps.end());
  platform::SpawnOptions options;
  options.in = platform::Stdio::pipe;
  options.out = platform::Stdio::pipe;
  auto process = platform::spawn({argv.front(), core::build_command_line(argv).value(), options});
  if (!process) {
    // A constructor returns no value, so a failed spawn is recorded as a test failure. It leaves
    // lines_ null and port_ 0, which next_line() answers with "".
    ADD_FAILURE() << process.error();
    return;
  }
  process_ = std::move(*process);
  lines_ = std::make_unique<platform::LineReader>(process_.stdout_pipe());
  std::string port = next_line();
  // The first line is either the port, such as "49152", or a message starting with "bind". In the
  // second case, as on a timeout, atoi gives 0.
  EXPECT_FALSE(port.empty() || port.starts_with("bind")) << port;
  port_ = static_cast<std::uint16_t>(std::atoi(port.c_str()));
}

ScriptedHost::~ScriptedHost() {
  // A zero wait just polls: no exit code means the process still runs. The whole tree is killed
  // because a prefix program may have the host as its child.
  if (process_.pid() >= 0 && !process_.wait_for(0ms)) process_.kill_tree();
}

std::string ScriptedHost::next_line(std::chrono::milliseconds limit) {
  if (!lines_) return "";
  auto line = lines_->next(limit);
  return line.value_or("");
}

Json ScriptedHost::next_message() {
  std::string line = next_line();
  auto parsed = core::parse_json_strict(line, "line", {});
  EXPECT_TRUE(parsed) << line;
  return parsed ? *parsed : Json(Json::value_t::discarded);
}

void ScriptedHost::go_on() { (void)process_.stdin_pipe().write("go\n"); }

int ScriptedHost::finish() {
  auto code = process_.wait_for(60s);
  EXPECT_TRUE(code) << "the scripted host did not end";
  if (!code) process_.kill_tree();
  return code.value_or(-1);
}

FakeSearch::FakeSearch() {
  answer_ = [] { return std::unexpected(std::string(SEARCH_FAILED)); };
  set_connection_search([this](const p2p::PairingKeys&, const std::optional<std::string>& relay, const Progress& progress) {
    progress("search");
    Answer answer;
    {
      // One lock covers both pushes, so relays_[i] and times_[i] belong to the same call. They
      // come before the held wait, which lets wait_calls() return while the search is still
      // blocked.
      std::unique_lock lock(mutex_);
      relays_.push_back(relay);
      times_.push_back(helper_timing().clock->now());
      changed_.notify_all();
      changed_.wait(lock, [this] { return !held_; });
      // Copied after the wait, so an answer set during hold() applies to the search already
      // blocked. It runs outside the lock, as an answer may spend seconds connecting.
      answer = answer_;
    }
    return answer();
  });
}

FakeSearch::~FakeSearch() { set_connection_search({}); }

void FakeSearch::answer(Answer answer) {
  std::lock_guard lock(mutex_);
  answer_ = std::move(answer);
}

void FakeSearch::hold() {
  std::lock_guard lock(mutex_);
  held_ = true;
}

void FakeSearch::release() {
  std::lock_guard lock(mutex_);
  held_ = false;
  // Held searches and wait_calls() share this condition variable, so all waiters are woken and
  // each checks its own predicate.
  changed_.notify_all();
}

bool FakeSearch::wait_calls(size_t count, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return relays_.size() >= count; });
}

size_t FakeSearch::calls() const {
  std::lock_guard lock(mutex_);
  return relays_.size();
}

std::vector<std::optional<std::string>> FakeSearch::relays() const {
  std::lock_guard lock(mutex_);
  return relays_;
}

std::vector<std::chrono::steady_clock::time_point> FakeSearch::times() const {
  std::lock_guard lock(mutex_);
  return times_;
}

void FakeClock::sleep(std::chrono::milliseconds d) {
  advance(d);
  std::this_thread::sleep_for(1ms);  // lets the other threads on
}

void HelperTest::SetUp() {
  RemoteTest::SetUp();
  auto account = set_login_and_password(LOGIN, PASSWORD, std::nullopt);
  ASSERT_TRUE(account) << account.error();
  cabinet_ = account->code;
  set_helper_timing(fast_timing());
}

void HelperTest::TearDown() {
  // A search still held would stay blocked, so it is let go before the base class tears down.
  search_.release();
  RemoteTest::TearDown();
}

HelperTiming HelperTest::fast_timing() {
  HelperTiming timing = default_helper_timing();
  timing.tcp_connect = 1000ms;
  timing.handshake_read = 20000ms;
  timing.consent_wait = 20000ms;
  timing.resume_pause = 100ms;
  timing.exit_wait = 500ms;
  return timing;
}

std::expected<Json, std::string> HelperTest::connect(const std::string& addr, const std::string& code,
                                                     const Json& relay, const std::string& password) {
  return shell::invoke_command("service_connect",
                               Json{{"addr", addr}, {"code", code}, {"login", LOGIN}, {"password", password}, {"relay", relay}});
}

std::vector<Json> ClientEvents::all() const { return recorder_.payloads(CLIENT_EVENT); }

std::vector<std::string> ClientEvents::kinds() const {
  std::vector<std::string> kinds;
  for (const Json& event : all()) {
    std::string kind = event["kind"];
    if (kind == "progress") kind += " " + event["step"].get<std::string>();
    kinds.push_back(kind);
  }
  return kinds;
}

size_t ClientEvents::count(const std::string& kind) const {
  size_t count = 0;
  for (const Json& event : all()) count += event["kind"] == kind;
  return count;
}

std::optional<Json> ClientEvents::wait(const std::string& kind, size_t count, std::chrono::milliseconds limit) const {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    size_t seen = 0;
    for (const Json& event : all()) {
      if (event["kind"] == kind && ++seen == count) return event;
    }
    // An event landing between the scan and the size() below is already in that size. With two
    // events scanned and a third just arrived, the wait is for a fourth; the cap of one second
    // brings the next scan, which finds the third.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) return std::nullopt;
    // Any new event of the name wakes the wait; the kind is checked again above.
    (void)recorder_.wait_for(CLIENT_EVENT, all().size() + 1, std::min<std::chrono::milliseconds>(left, 1000ms));
  }
}

bool ClientEvents::wait_total(size_t count, std::chrono::milliseconds limit) const {
  return recorder_.wait_for(CLIENT_EVENT, count, limit).has_value();
}

bool HelperTest::slot_filled() {
  ClientSlot& slot = client_slot();
  std::lock_guard lock(slot.mutex);
  return slot.state != nullptr;
}

std::vector<std::vector<std::string>> HelperTest::netsh_calls() const {
  return quorvant::testing::tool_calls("netsh.exe");
}

FakeSearch::Answer HelperTest::found_at(const ScriptedHost& host, const std::string& path) {
  // The port is copied, so the answer does not refer to the ScriptedHost. Each search that runs it
  // opens a new connection.
  std::uint16_t port = host.port();
  return [port, path]() -> std::expected<FoundLink, std::string> {
    auto stream = platform::TcpStream::connect({"127.0.0.1", port}, 5000ms);
    if (!stream) return std::unexpected(stream.error().message);
    return FoundLink{std::make_unique<p2p::TcpTransport>(std::move(*stream)), path, nullptr};
  };
}

}  // namespace quorvant::remote::fixture
