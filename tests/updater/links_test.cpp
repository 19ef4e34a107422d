/*
 * Pins down which URLs allowed_link lets through and how open_url hands an accepted one to
 * explorer.exe. The table test calls allowed_link directly, while the command test goes through
 * shell::invoke_command and reads the recorded process start, so the decision and its wiring are
 * both covered. An accepted URL has to come out exactly as it went in.
 */
#include "updater/links.h"

#include <gtest/gtest.h>

#include "shell/command.h"
#include "update_fixture.h"

namespace quorvant::updater {
namespace {

TEST(AllowedLinkTest, OnlyTheVendorsSitesAndTheProductsOwn) {
  struct Case {
    const char* url;
    const char* opens;  // nullptr: refused
  } cases[] = {
      {"https://microsoft.com/", "https://microsoft.com/"},
      {"https://microsoft.com", "https://microsoft.com"},  // opened as given, not re-written
      {"https://support.microsoft.com/ru-ru/windows", "https://support.microsoft.com/ru-ru/windows"},
      {"https://a.b.microsoft.com/x?y=1#z", "https://a.b.microsoft.com/x?y=1#z"},
      {"https://microsoft.com?q=1", "https://microsoft.com?q=1"},
      {"https://microsoft.com/a b?q=c d", "https://microsoft.com/a b?q=c d"},  // a space is judged by the host
      {"https://a@b.microsoft.com/", "https://a@b.microsoft.com/"},          // the host text ends in .vendor
      {"https://quorvant.app/notes", "https://quorvant.app/notes"},
      {"https://www.quorvant.app/", nullptr},               // no subdomains of the product's site
      {"https://", nullptr},
      {"https:///", nullptr},
      {"https:///microsoft.com/", nullptr},  // empty host
      {"https://?microsoft.com", nullptr},
      {"https://#.microsoft.com", nullptr},
      {"http://microsoft.com/", nullptr},
      {"HTTPS://microsoft.com/", nullptr},
      {"https://Microsoft.com/", nullptr},
      {"https://microsoft.com:443/", nullptr},
      {"https://microsoft.com:8080/", nullptr},
      {"https://evilmicrosoft.com/", nullptr},             // glued, no dot
      {"https://microsoft.com.evil.example/", nullptr},
      {"https://microsoft.com./", nullptr},
      {"https://user@microsoft.com/", nullptr},
      {"https://microsoft.com@evil.example/", nullptr},
      {"https://evil.example\\.microsoft.com/", nullptr},  // backslash: parsers disagree
      {"https://evil.example\\@microsoft.com/", nullptr},
      {"https://microsoft.com/\x01", nullptr},
      {"https://microsoft.com/\t", nullptr},
      {"https://evil.example#.microsoft.com", nullptr},
      {"https://evil.example?.microsoft.com", nullptr},
  };
  for (const auto& c : cases) {
    auto link = allowed_link(c.url);
    if (c.opens) {
      // Stops the test here, because the next line dereferences the result.
      ASSERT_TRUE(link) << c.url;
      EXPECT_EQ(*link, c.opens) << c.url;
    } else {
      EXPECT_FALSE(link) << c.url << " -> " << link.value_or("");
    }
  }
}

class OpenUrlTest : public testing::UpdateTest {};

TEST_F(OpenUrlTest, OpensTheUrlAsGivenInTheBrowser) {
  EXPECT_EQ(shell::invoke_command("open_url", Json{{"url", "https://evil.example\\.microsoft.com/"}}).error(),
            "можно открывать только страницы microsoft.com и quorvant.app");
  EXPECT_EQ(shell::invoke_command("open_url", Json{{"url", 5}}).error(),
            "invalid args `url` for command `open_url`: invalid type: integer `5`, expected a string");
  ASSERT_EQ(shell::invoke_command("open_url", Json{{"url", "https://learn.microsoft.com?x=1"}}), Json(nullptr));
  // Each wait looks for text found only in its own URL, so the second cannot be satisfied by the
  // first start.
  EXPECT_NE(wait_for_call("learn.microsoft").find(R"("commandLine":"explorer.exe https://learn.microsoft.com?x=1")"),
            std::string::npos);
  ASSERT_EQ(shell::invoke_command("open_url", Json{{"url", "https://microsoft.com/a b"}}), Json(nullptr));
  // The blank makes quotes necessary around the argument; the backslashes are the log's JSON
  // escaping, not part of the command line.
  EXPECT_NE(wait_for_call("/a b").find(R"("commandLine":"explorer.exe \"https://microsoft.com/a b\"")"),
            std::string::npos);
}

}  // namespace
}  // namespace quorvant::updater
