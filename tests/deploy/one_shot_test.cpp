// One-shot queries through real powershell.exe children.
#include <gtest/gtest.h>

#include <cerrno>

#include "deploy/one_shot.h"
#include "deploy_fixture.h"
#include "platform/fs.h"

namespace quorvant::deploy {
namespace {

using fixture::DeployTest;

// Runs small fixture scripts through run_one_shot and checks which output line settles the query.
// `decide` is called with a line and either answers, fails or lets reading go on; `query` writes
// the script body, builds the command text and passes both on with the prefix for the case where
// no line decides.
class OneShotTest : public DeployTest {
 protected:
  // Answers the text after "ANSWER ", fails with the text after "FAIL ".
  static LineDecision decide(std::string_view line) {
    // The 7 is the length of "ANSWER " with its space, and the 5 below that of "FAIL ". A failure
    // is a decision as well, so it ends the query just as an answer does.
    if (line.starts_with("ANSWER ")) return std::expected<Json, std::string>(Json(std::string(line.substr(7))));
    if (line.starts_with("FAIL ")) return std::expected<Json, std::string>(std::unexpected(std::string(line.substr(5))));
    return std::nullopt;
  }
  std::expected<Json, std::string> query(const std::string& body, bool merged = false) {
    CommandText text(fixture("query.ps1", body));
    if (merged) text.merged();
    return run_one_shot(text.text(), decide, "Нет ответа: ");
  }
};

TEST_F(OneShotTest, TheFirstDecidingLineWins) {
  struct Case {
    std::string body;
    std::expected<Json, std::string> result;
  };
  // With no deciding line the error is the prefix plus the trimmed output, and exit code 5 isn't
  // mentioned. The byte ff is not valid UTF-8 and arrives as U+FFFD after the A. A mebibyte on
  // standard error must neither block the child nor supply an answer.
  const std::vector<Case> cases = {
      {"out шум\noutcrlf ANSWER первый\nout ANSWER второй\n", Json("первый")},
      {"out FAIL сначала ошибка\nout ANSWER потом\n", std::unexpected(std::string("сначала ошибка"))},
      {"out \nout  только шум \nexit 5\n", std::unexpected(std::string("Нет ответа: только шум"))},
      {"raw 41ff0a\n", std::unexpected(std::string("Нет ответа: A\uFFFD"))},
      {"errbytes 1048576\nerr ANSWER not read\nout ANSWER ok\n", Json("ok")},
      {"", std::unexpected(std::string("Нет ответа: "))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(query(c.body), c.result);
  }
  // Merging redirects the error stream into the output, so the same kind of line now decides.
  EXPECT_EQ(query("err ANSWER merged\n", true), Json("merged"));
}

TEST_F(OneShotTest, APowerShellThatCannotStartGivesTheSystemsText) {
  set_machine_setting("missingTools", Json::array({"powershell.exe"}));
  EXPECT_EQ(query("out ANSWER x\n"), std::unexpected(platform::system_error_text(ENOENT)));
}

}  // namespace
}  // namespace quorvant::deploy
