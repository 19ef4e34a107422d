/*
 * Tests where the updater may fetch from and how it reports what goes wrong there. The first tests
 * set only the environment variable and check the base address and the URL rule; the others send
 * real requests to local HTTP and HTTPS servers and compare the body or the Russian message. Time
 * limits and the trusted certificate file are set through the agent overrides, which stay in force
 * until the next set-up clears them.
 */
#include "updater/update_server.h"

#include <gtest/gtest.h>

#include "core/command_line.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "update_fixture.h"

namespace quorvant::updater {
namespace {

using namespace std::chrono_literals;
using testing::HttpTestResponse;
using testing::HttpTestServer;
using testing::ScopedEnv;
using testing::UpdateTest;

// A null value means the variable is unset. The mirror row shows both repairs at once: the blanks
// around the address go, and the missing final slash is added so that a file name can be appended.
TEST(UpdateBaseUrlTest, TakesTheTrimmedVariableOrTheBuiltInAddress) {
  const std::string builtin = "https://quorvant.app/update/";
  struct Case {
    const char* value;
    std::string expected;
  } cases[] = {
      {nullptr, builtin},
      {" \t\n", builtin},
      {"", builtin},
      {"\xFF\xFEhttps://x.example/", builtin},  // not valid Unicode
      {"  https://mirror.example/upd  ", "https://mirror.example/upd/"},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080/"},
  };
  for (const auto& c : cases) {
    ScopedEnv env("QUORVANT_UPDATE_URL", c.value);
    EXPECT_EQ(update_base_url(), c.expected) << (c.value ? c.value : "(unset)");
  }
}

TEST(UpdateUrlRuleTest, HttpsAlwaysLoopbackOnlyWithALoopbackBase) {
  struct Case {
    const char* url;
    bool with_loopback_base;
    bool with_https_base;
  } cases[] = {
      {"https://quorvant.app/update/stable.json", true, true},
      {"https:/x", false, false},
      {"HTTPS://quorvant.app/x", false, false},
      {"http://quorvant.app/x", false, false},
      {"http://127.0.0.1:8080/update/stable.json", true, false},
      {"http://localhost:8080/update/stable.json", true, false},
      {"http://[::1]:8080/update/stable.json", true, false},
      {"http://localhost/update/stable.json", false, false},      // no port
      {"http://localhost:@evil.example/", false, false},          // user info, another host
      {"http://127.0.0.1:80@evil.example:8080/", false, false},  // the same trick with a port
      {"http://user@127.0.0.1:8080/", false, false},
      {"http://127.0.0.1.evil.example:8080/", false, false},
      {"http://localhost.:8080/", false, false},
  };
  for (const auto& c : cases) {
    {
      // The inner blocks end one setting before the next begins.
      ScopedEnv env("QUORVANT_UPDATE_URL", "http://127.0.0.1:9/update/");
      EXPECT_EQ(is_allowed_update_url(c.url), c.with_loopback_base) << c.url;
    }
    {
      ScopedEnv env("QUORVANT_UPDATE_URL", "https://mirror.example/update/");
      EXPECT_EQ(is_allowed_update_url(c.url), c.with_https_base) << c.url;
    }
  }
  // Such a base does not count as loopback, so even a URL that is well formed and has a port is
  // refused under it.
  ScopedEnv env("QUORVANT_UPDATE_URL", "http://localhost/update/");  // a base without a port
  EXPECT_FALSE(is_allowed_update_url("http://localhost:8080/update/stable.json"));
}

class HttpGetTextTest : public UpdateTest {
 protected:
  std::string text_body(size_t n) { return std::string(n, 'a'); }
};

TEST_F(HttpGetTextTest, ReturnsTheBodyAndSendsTheUserAgent) {
  HttpTestResponse ok;
  ok.body = text_body(65536);  // exactly the limit
  server_.set("/small", ok);
  auto got = http_get_text(server_.url("/small"));
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->size(), 65536u);
  // Must stop the test on failure, as the next lines index the first request.
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(server_.requests()[0].method, "GET");
  EXPECT_EQ(server_.requests()[0].headers.at("user-agent"), "Quorvant/0.6.54");
}

// Status errors get messages of their own, and the body "oops" does not show up in them. Failures
// of the transfer itself share one prefix followed by the cause.
TEST_F(HttpGetTextTest, TranslatesEveryKindOfFailure) {
  HttpTestResponse not_found;
  not_found.status = 404;
  server_.set("/404", not_found);
  HttpTestResponse broken;
  broken.status = 500;
  broken.body = "oops";
  server_.set("/500", broken);
  HttpTestResponse large;
  // One byte more than the largest body accepted in the test above.
  large.body = text_body(65537);
  server_.set("/large", large);
  HttpTestResponse to_http;
  to_http.status = 302;
  to_http.headers = {{"Location", server_.url("/small")}};
  server_.set("/redirect", to_http);

  EXPECT_EQ(http_get_text(server_.url("/404")).error(), "На сайте нет такого файла обновлений");
  EXPECT_EQ(http_get_text(server_.url("/500")).error(), "Сайт обновлений ответил ошибкой 500");
  EXPECT_EQ(http_get_text(server_.url("/large")).error(),
            "Нет связи с сайтом обновлений: response body is larger than 65536 bytes");
  // A redirect may only lead to https, or the URL rule could be walked around.
  EXPECT_TRUE(http_get_text(server_.url("/redirect")).error().starts_with("Нет связи с сайтом обновлений: "));
  // No hit shows that the redirect was refused before a second request went out.
  EXPECT_EQ(server_.hits("/small"), 0);

  // Nothing listens on this port, so the connection itself fails.
  int closed = testing::free_loopback_port();
  auto refused = http_get_text("http://127.0.0.1:" + std::to_string(closed) + "/x");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Нет связи с сайтом обновлений: ")) << refused.error();
  // The cause after the prefix must not be empty.
  EXPECT_GT(refused.error().size(), std::string("Нет связи с сайтом обновлений: ").size());
}

TEST_F(HttpGetTextTest, TimeLimitsEndSilentServers) {
  // An overall limit far beyond the head limit: ending well before it shows the head limit acted.
  set_update_agent_overrides({.head_timeout = 300ms, .total_timeout = 30s});
  // Sends not even a response head, so the head limit is the one to act.
  HttpTestResponse silent;
  silent.never_answer = true;
  server_.set("/silent", silent);
  // Delivers its head and 10 of 1000 bytes, then stops. The head limit is already met by then, and
  // only the overall limit can end the request.
  HttpTestResponse stalled;
  stalled.body = text_body(1000);
  stalled.stall_after = 10;
  server_.set("/stalled", stalled);

  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(http_get_text(server_.url("/silent")).error(), "Сайт обновлений не ответил вовремя");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);  // the head limit, not the overall one
  // Shortened because the stalled request lasts until this limit; with 30 s the test would take
  // that long.
  set_update_agent_overrides({.head_timeout = 300ms, .total_timeout = 1500ms});
  EXPECT_EQ(http_get_text(server_.url("/stalled")).error(), "Сайт обновлений не ответил вовремя");
}

class HttpsUpdateTest : public UpdateTest {
 protected:
  void SetUp() override {
    UpdateTest::SetUp();
    // Needs the test's folder, so the base set-up has to come first.
    cert_ = testing::make_test_certificate(temp_.path());
    https_ = std::make_unique<HttpTestServer>(cert_);
    HttpTestResponse ok;
    ok.body = "secure";
    https_->set("/update/stable.json", ok);
  }
  testing::TestCertificate cert_;
  std::unique_ptr<HttpTestServer> https_;
};

// The same address is fetched twice, with only the certificate file changed in between. The second
// success shows that the first failure was about trust and not about the server.
TEST_F(HttpsUpdateTest, VerifiesTheServerCertificate) {
  auto untrusted = http_get_text(https_->url("/update/stable.json"));
  ASSERT_FALSE(untrusted);
  EXPECT_TRUE(untrusted.error().starts_with("Нет связи с сайтом обновлений: ")) << untrusted.error();

  set_update_agent_overrides({.ca_file = cert_.cert_file});
  EXPECT_EQ(http_get_text(https_->url("/update/stable.json")).value_or("failed"), "secure");
}

TEST_F(HttpsUpdateTest, GoesThroughTheProxyFromTheEnvironment) {
  int port = testing::free_loopback_port();
  auto log = temp_.path() / "tinyproxy.log";
  write_text(temp_.path() / "tinyproxy.conf", "Port " + std::to_string(port) +
                                                  "\nListen 127.0.0.1\nTimeout 30\nMaxClients 4\nAllow 127.0.0.1\n"
                                                  "LogLevel Connect\nLogFile \"" + log.string() + "\"\n");
  // With -d tinyproxy stays in the foreground, so the process started here is the proxy itself and
  // can be ended through its handle.
  auto line = core::build_command_line({"tinyproxy", "-d", "-c", (temp_.path() / "tinyproxy.conf").string()});
  auto proxy = platform::spawn({"tinyproxy", *line, {}});
  ASSERT_TRUE(proxy) << proxy.error();
  // A request sent before the proxy listens would fail for the wrong reason.
  ASSERT_TRUE(testing::wait_for_loopback_port(port));

  set_update_agent_overrides({.ca_file = cert_.cert_file});
  // Set-up has removed the proxy variables, so this is the only one of them in force.
  ScopedEnv via("https_proxy", ("http://127.0.0.1:" + std::to_string(port)).c_str());
  auto got = http_get_text(https_->url("/update/stable.json"));
  // Ended before the result is asserted, because a failed ASSERT returns from the test at once.
  proxy->kill_tree();
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, "secure");
  std::string proxied = platform::read_file(log.string()).value_or("");
  // The body would be the same over a direct connection; only the CONNECT entry in the proxy's log
  // proves the way it took.
  EXPECT_NE(proxied.find("CONNECT 127.0.0.1:" + std::to_string(https_->port())), std::string::npos) << proxied;
}

}  // namespace
}  // namespace quorvant::updater
