// The helper side against the real maintenance mode of this process on loopback: the LAN
// listener on 47615, the owner's page allowing, and the host's own ends of a session.
#include <gtest/gtest.h>

#include "core/json.h"
#include "platform/socket.h"
#include "remote/helper_calls.h"
#include "remote/helper_session.h"
#include "remote/host_mode.h"
#include "shell/command.h"
#include "helper_fixture.h"
#include "host_mode_fixture.h"
#include "support/net_peers.h"

namespace quorvant::remote {
namespace {

using namespace std::chrono_literals;
using fixture::OWNER;
using fixture::OWNER_PASSWORD;

// Runs both ends in one process: HostModeTest supplies the host and its owner's page, while
// service_connect fills client_slot() with the helper's session. The host side is read through
// info() and shared(), the helper side through client_info() and the recorded events.
class HelperRealHostTest : public fixture::HostModeTest {
 protected:
  void SetUp() override {
    HostModeTest::SetUp();
    QUORVANT_REQUIRE_NET_FRAME();  // port 47615 is the test's own there
    // The timing is process-wide and this fixture does not derive from HelperTest, so TearDown
    // puts the defaults back itself.
    set_helper_timing(fixture::HelperTest::fast_timing());
    page_allows();
    auto status = start();
    ASSERT_TRUE(status) << status.error();
    code_ = (*status)["code"];
    ASSERT_EQ(fixture::port_of(*status), HOST_PORT);
  }
  void TearDown() override {
    search_.release();
    // The helper's session ends while the host is still up, before the base class takes its side
    // down.
    client_disconnect();
    set_helper_timing(default_helper_timing());
    HostModeTest::TearDown();
  }
  // The host turns a connection away while its last session is still winding down, which the
  // helper could not tell from a wrong code: each connect waits for it to be free.
  static std::expected<Json, std::string> connect(const std::string& addr, const std::string& code) {
    // No host at all counts as free too, so a connect with the mode off goes ahead and reports its
    // own result.
    EXPECT_TRUE(testing::eventually([] {
      auto host = shared();
      return !host || !host->busy.load();
    }));
    return shell::invoke_command("service_connect",
                                 Json{{"addr", addr}, {"code", code}, {"login", OWNER}, {"password", OWNER_PASSWORD}});
  }
  static bool host_has_session() { return info()["session"].is_object(); }
  // Breaks the helper's link as a lost network would: its transport is shut down in both
  // directions, with the session lock held so that no receive runs meanwhile.
  static void break_helper_link() {
    std::shared_ptr<ClientState> state;
    {
      // The slot mutex is held just to copy the pointer and is released before the session lock is
      // taken, so the two are not nested here. The copy keeps the state alive if the slot is
      // emptied meanwhile.
      std::lock_guard held(client_slot().mutex);
      state = client_slot().state;
    }
    ASSERT_TRUE(state);
    SessionHandle session = state->session.get();
    std::lock_guard held(session->lock);
    session->session.close();
  }

  std::string code_;
  fixture::ClientEvents events_;
  // Stands in so that a fallback to the search would be counted, and fail, instead of running the
  // real one.
  fixture::FakeSearch search_;
};

TEST_F(HelperRealHostTest, AnAddressReachesTheHostOnItsPortAndAWrongCodeIsTold) {
  struct Case {
    std::string addr;
    bool right_code;
  } cases[] = {{"127.0.0.1", true}, {" 127.0.0.1:47615 ", true}, {"[::ffff:127.0.0.1]:47615", true}, {"127.0.0.1", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.addr + (c.right_code ? "" : " with another code"));
    // The recorder keeps events from all the cases, so each case drops those that were there
    // before its own connect.
    size_t events_before = events_.all().size();
    auto connected = connect(c.addr, c.right_code ? code_ : fixture::OTHER_CODE);
    std::vector<Json> events = events_.all();
    events.erase(events.begin(), events.begin() + static_cast<long>(events_before));
    if (!c.right_code) {
      EXPECT_EQ(connected, std::unexpected(std::string(NO_ANSWER_MESSAGE)));
      // A wrong code ends at the connect step: no consent step follows, so the owner is not asked.
      EXPECT_EQ(events, (std::vector<Json>{{{"kind", "progress"}, {"step", "connect"}}}));
      continue;
    }
    ASSERT_TRUE(connected) << connected.error();
    EXPECT_EQ((*connected)["path"], "tcp");
    EXPECT_EQ((*connected)["host"]["login"], OWNER);
    EXPECT_EQ(events, (std::vector<Json>{{{"kind", "progress"}, {"step", "connect"}},
                                         {{"kind", "progress"}, {"step", "consent"}}}));
    EXPECT_TRUE(testing::eventually(host_has_session));
    EXPECT_EQ(call_remote("ping", nullptr), (Json{{"pong", true}}));
    // The first call returns a value and this one an error, so both kinds of result are seen
    // crossing the link.
    EXPECT_EQ(call_remote("status", Json::object()), std::unexpected(std::string("не выполнено")));
    Json status = client_info();
    EXPECT_EQ(status["path"], "tcp");
    EXPECT_EQ(status["rttMs"], nullptr);
    EXPECT_EQ(shell::invoke_command("service_disconnect", Json::object()), Json(nullptr));
    // The next case needs a free host, and the host notices the disconnect in its own time.
    EXPECT_TRUE(testing::eventually([] { return !host_has_session(); }));
  }
  // Holds for the wrong code as well: a failed connect to a given address does not turn into a
  // search.
  EXPECT_EQ(search_.calls(), 0u);
}

TEST_F(HelperRealHostTest, AHostThatCouldNotHave47615IsReachedOnThePortGiven) {
  host_stop();
  std::optional<platform::TcpListener> taken;
  // The stopped host may still be letting go of the port, so the bind is retried. The listener
  // then stays in `taken` to the end of the test, which forces start() onto another port.
  ASSERT_TRUE(testing::eventually([&] {
    auto bound = platform::TcpListener::bind({"0.0.0.0", HOST_PORT});
    if (bound) taken.emplace(std::move(*bound));
    return taken.has_value();
  }));
  auto status = start();
  ASSERT_TRUE(status) << status.error();
  std::uint16_t port = fixture::port_of(*status);
  ASSERT_NE(port, HOST_PORT);
  auto connected = connect("127.0.0.1:" + std::to_string(port), (*status)["code"]);
  ASSERT_TRUE(connected) << connected.error();
  EXPECT_EQ((*connected)["path"], "tcp");
  EXPECT_EQ(call_remote("ping", nullptr), (Json{{"pong", true}}));
  // A connection completes in the listener's backlog without an accept, so a zero wait still finds
  // an attempt made earlier.
  EXPECT_FALSE(taken->accept(0ms)) << "the default port was tried";
}

TEST_F(HelperRealHostTest, TheOwnersEndsReachTheHelperAsBye) {
  struct Case {
    const char* what;
    void (*end)();
    const char* reason;
  } cases[] = {
      {"kick", [] { (void)shell::invoke_command("service_host_kick", Json::object()); }, "Владелец ПК отключил сеанс"},
      {"stop", [] { (void)shell::invoke_command("service_host_stop", Json::object()); }, "Режим обслуживания выключен"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A case that switched the mode off leaves no host for the next one. The restarted host's code
    // is taken from its status.
    if (!info()["enabled"].get<bool>()) {
      auto status = start();
      ASSERT_TRUE(status) << status.error();
      code_ = (*status)["code"];
    }
    // Counted before the connect, so the wait below is for this case's own bye: with one already
    // recorded, it waits for the second.
    size_t byes = events_.count("bye");
    ASSERT_TRUE(connect("127.0.0.1", code_));
    // The host must have its session before the owner ends it, or there would be nothing to say
    // bye to.
    ASSERT_TRUE(testing::eventually(host_has_session));
    c.end();
    auto bye = events_.wait("bye", byes + 1);
    ASSERT_TRUE(bye);
    EXPECT_EQ((*bye)["reason"], c.reason);
    EXPECT_EQ(client_info(), (Json{{"connected", false}}));
  }
}

TEST_F(HelperRealHostTest, ABrokenLinkResumesWithTheTokenWithoutAskingTheOwnerAgain) {
  ASSERT_TRUE(connect("127.0.0.1", code_));
  ASSERT_TRUE(testing::eventually(host_has_session));
  ASSERT_EQ(call_remote("ping", nullptr), (Json{{"pong", true}}));
  std::vector<Json> before = events_.all();

  break_helper_link();
  // The first connect left two progress events, so this waits for four in all: those, then
  // reconnecting and reconnected. Comparing the whole tail also shows that no new progress or
  // consent step came between.
  ASSERT_TRUE(events_.wait_total(before.size() + 2));
  std::vector<Json> events = events_.all();
  events.erase(events.begin(), events.begin() + static_cast<long>(before.size()));
  EXPECT_EQ(events, (std::vector<Json>{{{"kind", "reconnecting"}}, {{"kind", "reconnected"}, {"path", "tcp"}}}));
  EXPECT_EQ(events_.others("service-request").size(), 1u);  // the token stood for the consent
  // The host's side of the resumed session is awaited before the second break, so that the break
  // hits an established link.
  EXPECT_TRUE(testing::eventually(host_has_session));
  Json status = client_info();
  EXPECT_EQ(status["reconnecting"], false);
  EXPECT_EQ(status["host"]["login"], OWNER);
  EXPECT_EQ(call_remote("ping", nullptr), (Json{{"pong", true}}));

  // The host handed out a new token with its accept: a second break resumes as well.
  before = events_.all();
  break_helper_link();
  ASSERT_TRUE(events_.wait_total(before.size() + 2));
  EXPECT_EQ(events_.all().back(), (Json{{"kind", "reconnected"}, {"path", "tcp"}}));
  EXPECT_EQ(events_.others("service-request").size(), 1u);
  // Both resumes went back to the known address without the search.
  EXPECT_EQ(search_.calls(), 0u);
}

}  // namespace
}  // namespace quorvant::remote
