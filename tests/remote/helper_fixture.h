// The helper side against a scripted host process (session_peer host): an account to log in
// with, short waits, a search the test controls, the page's events and the firewall calls.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "remote/helper_session.h"
#include "remote_fixture.h"
#include "support/event_recorder.h"
#include "support/test_machine.h"

namespace quorvant::remote::fixture {

inline constexpr const char* CODE = "K7QM-3XTP-9WHC-R2DV";
inline constexpr const char* OTHER_CODE = "AAAA-BBBB-CCCC-DDDD";
inline constexpr const char* LOGIN = "vera";
inline constexpr const char* PASSWORD = "пароль помощника";
inline constexpr const char* SEARCH_FAILED = "ПК с таким кодом не найден. Проверь код и что помощь на том ПК включена.";

// The accept of a host, with a resume token or without one.
std::string accept_message(const std::optional<std::string>& token);
// The `host` the accepts above carry.
Json owner_identity();

// A session_peer host process playing `steps` (`prefix` runs it through another program, such
// as "ip netns exec <namespace>").
class ScriptedHost {
 public:
  ScriptedHost(const std::vector<std::string>& steps, const std::string& bind = "127.0.0.1:0",
               const std::string& code = CODE, const std::vector<std::string>& prefix = {});
  // Ends a host still playing, so that no script outlives its test.
  ~ScriptedHost();
  ScriptedHost(const ScriptedHost&) = delete;
  ScriptedHost& operator=(const ScriptedHost&) = delete;
  std::uint16_t port() const { return port_; }
  // "127.0.0.1:<port>".
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  // The next line the host printed ("" when none came within `limit`).
  std::string next_line(std::chrono::milliseconds limit = std::chrono::seconds(60));
  // The next line as JSON (a discarded value when it is none).
  Json next_message();
  // Lets a `wait` step go on.
  void go_on();
  // The exit code once it ended.
  int finish();
  void kill() { process_.kill_tree(); }

 private:
  platform::Process process_;
  std::unique_ptr<platform::LineReader> lines_;
  std::uint16_t port_ = 0;
};

// Stands in for the search by pairing code: records each call and answers as told.
class FakeSearch {
 public:
  using Answer = std::function<std::expected<FoundLink, std::string>()>;
  FakeSearch();
  ~FakeSearch();

  void answer(Answer answer);
  // Each search blocks until release() (for a moment the test chooses).
  void hold();
  void release();
  // Waits until `count` searches have started.
  bool wait_calls(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(60));
  size_t calls() const;
  std::vector<std::optional<std::string>> relays() const;
  std::vector<std::chrono::steady_clock::time_point> times() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  Answer answer_;
  bool held_ = false;
  std::vector<std::optional<std::string>> relays_;
  std::vector<std::chrono::steady_clock::time_point> times_;
};

// A steady clock that the helper's sleeps move forward (and that barely sleeps for real).
class FakeClock : public platform::ManualClock {
 public:
  FakeClock() : ManualClock(platform::system_clock()->now()) {}
  void sleep(std::chrono::milliseconds d) override;
};

// The "service-client-event" payloads the page received, for tests to read and wait on.
class ClientEvents {
 public:
  std::vector<Json> all() const;
  // Each kind, a progress event as "progress <step>".
  std::vector<std::string> kinds() const;
  size_t count(const std::string& kind) const;
  // The `count`th event of `kind`, once it came within `limit`.
  std::optional<Json> wait(const std::string& kind, size_t count = 1,
                           std::chrono::milliseconds limit = std::chrono::seconds(60)) const;
  // Waits until `count` events of any kind came.
  bool wait_total(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(60)) const;
  // The payloads of the other events named `name`.
  std::vector<Json> others(std::string_view name) const { return recorder_.payloads(name); }

 private:
  quorvant::testing::EventRecorder recorder_;
};

class HelperTest : public RemoteTest {
 public:
  // The durations these tests run with: the real polls, short bounds.
  static HelperTiming fast_timing();

 protected:
  void SetUp() override;
  void TearDown() override;

  // service_connect through the dispatcher.
  std::expected<Json, std::string> connect(const std::string& addr, const std::string& code = CODE,
                                           const Json& relay = nullptr, const std::string& password = PASSWORD);
  // The "service-client-event" payloads so far, and waits for the `count`th of `kind`.
  std::vector<Json> client_events() const { return events_.all(); }
  std::vector<std::string> event_kinds() const { return events_.kinds(); }
  size_t count_events(const std::string& kind) const { return events_.count(kind); }
  std::optional<Json> wait_event(const std::string& kind, size_t count = 1,
                                 std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    return events_.wait(kind, count, limit);
  }
  // Whether client_slot holds a session.
  static bool slot_filled();
  // The netsh calls of the machine's call log, each as its arguments.
  std::vector<std::vector<std::string>> netsh_calls() const;
  // A TCP link to `host` for the search to hand over, as if it had found the host there.
  static FakeSearch::Answer found_at(const ScriptedHost& host, const std::string& path = "lan");

  ClientEvents events_;
  FakeSearch search_;
  std::string cabinet_;
};

}  // namespace quorvant::remote::fixture
