/*
 * Checks that open_site_page takes its URL from the last verified update check and not from the
 * caller, who only names a kind of page. The tests publish a signed manifest, run check_update on
 * it and then invoke the command, in that order, since without a check there is nothing to open.
 */
#include "updater/site_pages.h"

#include <gtest/gtest.h>

#include "platform/machine.h"
#include "shell/command.h"
#include "updater/update_check.h"
#include "update_fixture.h"

namespace quorvant::updater {
namespace {

class SitePagesTest : public testing::UpdateTest {
 protected:
  // Forces the check, so the manifest just published is fetched whatever the cache holds.
  void check(const std::string& channel, const Json& m) {
    publish(channel, m);
    auto info = check_update(channel, true);
    ASSERT_TRUE(info) << info.error();
  }
  shell::CommandResult open(const std::string& kind) { return shell::invoke_command("open_site_page", Json{{"kind", kind}}); }
};

TEST_F(SitePagesTest, NeedsAVerifiedCheckFirst) {
  EXPECT_EQ(open("notes").error(), "Сначала проверь обновления");
  EXPECT_EQ(shell::invoke_command("open_site_page", Json::object()).error(),
            "invalid args `kind` for command `open_site_page`: command open_site_page missing required key kind");
}

TEST_F(SitePagesTest, OpensOnlyHttpsPagesOfTheLastCheckedChannel) {
  Json m = manifest("beta", "0.8.0");
  m["notes"] = "https://quorvant.app/notes?v=0.8 \"beta\"";
  m["downloadPage"] = "http://quorvant.app/download";
  check("beta", m);

  // The second open in the message runs only if the first one failed.
  ASSERT_TRUE(open("notes")) << open("notes").error();
  std::string calls = wait_for_call(R"("tool":"explorer.exe")");
  // The whole URL arrives as one argument, quotes and blanks included.
  EXPECT_NE(calls.find(R"(explorer.exe \"https://quorvant.app/notes?v=0.8 \\\"beta\\\"\")"), std::string::npos)
      << calls;

  EXPECT_EQ(open("download").error(), "Ссылки нет");  // plain http
  // Kinds are case-sensitive, and an unknown one gets the same answer as a link that is not https.
  EXPECT_EQ(open("Notes").error(), "Ссылки нет");
  EXPECT_EQ(open("other").error(), "Ссылки нет");
}

TEST_F(SitePagesTest, EmptyOrNonHttpsUrlsAreNoLinks) {
  Json m = manifest("stable");
  m["notes"] = "";
  m["downloadPage"] = "ftp://quorvant.app/download";
  check("stable", m);
  EXPECT_EQ(open("notes").error(), "Ссылки нет");
  EXPECT_EQ(open("download").error(), "Ссылки нет");
  // The refusals must also have started no browser, not merely returned an error.
  EXPECT_EQ(platform::read_call_log().find("explorer.exe"), std::string::npos);
}

}  // namespace
}  // namespace quorvant::updater
