/*
 * Checks the tweak journal, a file of JSON lines to which append_journal adds one compact object
 * per call and from which get_journal reads an array, newest first and cut to a limit. The
 * fixture's entries differ only in id and title, so the order can be read off the ids. Single
 * lines go straight to read_journal, and the last test asks through the registered get_journal
 * command.
 */
#include "tweaks/journal.h"

#include <gtest/gtest.h>

#include "platform/fs.h"
#include "shell/command.h"
#include "shell/data_dir.h"
#include "support/test_machine.h"
#include "tweaks_commands.h"

namespace quorvant::tweaks {
namespace {

class JournalTest : public quorvant::testing::MachineTest {
 protected:
  static JournalEntry entry(int n) {
    JournalEntry e;
    e.ts = "2025-03-01 14:05:09";
    e.id = "t" + std::to_string(n);
    // The quotes must come out escaped in the file, while the Cyrillic letters stay plain UTF-8.
    e.title = "Твик \"" + std::to_string(n) + "\"";
    e.action = "apply";
    e.code = -1;
    e.failed = 2;
    e.status = "on";
    e.output = {"строка", "ERROR: x"};
    e.version = "0.6.54";
    return e;
  }
  std::string journal_file() { return shell::data_file_path("journal.jsonl"); }
};

TEST_F(JournalTest, AppendsCompactLinesWithKeysInOrder) {
  append_journal(entry(1));
  EXPECT_EQ(platform::read_file(journal_file()).value(),
            R"({"ts":"2025-03-01 14:05:09","id":"t1","title":"Твик \"1\"","action":"apply","code":-1,"failed":2,)"
            R"("status":"on","backup":null,"output":["строка","ERROR: x"],"version":"0.6.54"})"
            "\n");
}

TEST_F(JournalTest, NewestFirstWithLimitAndDamagedLinesSkipped) {
  for (int i = 1; i <= 3; ++i) append_journal(entry(i));
  (void)platform::append_to_file(journal_file(), "\n{\"ts\":\"x\",\"id\":\"cut\n\xFF\xFE garbage\n");
  // The damage opens with its own newline, which leaves a blank line after t3, and goes on with a
  // cut-off object and bytes that are not UTF-8. It also ends with a newline, so t4 starts on a
  // line of its own and stays readable.
  append_journal(entry(4));
  Json all = get_journal(300);
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0]["id"], "t4");
  EXPECT_EQ(all[3]["id"], "t1");
  Json two = get_journal(2);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[1]["id"], "t3");
  EXPECT_EQ(get_journal(0), Json::array());
}

TEST_F(JournalTest, ReadingRulesOfOneLine) {
  struct Case {
    std::string line;
    bool valid;
  };
  // The braces are left out so that a case can add fields before the object closes.
  const std::string base = R"("ts":"a","id":"i","title":"t","action":"apply","code":0,"failed":0,"status":"off","output":[])";
  // Unknown keys are ignored, but a missing code, a repeated key, a numeric version or text after
  // the object makes the line unreadable. The code 3000000000 is refused because it exceeds
  // 2147483647, the signed 32-bit maximum.
  const Case cases[] = {
      {"{" + base + "}", true},
      {"{" + base + R"(,"backup":null,"version":"1","extra":[1]})", true},
      {"{" + base + R"(,"backup":"C:\\b"})", true},
      {R"({"ts":"a","id":"i","title":"t","action":"apply","failed":0,"status":"off","output":[]})", false},  // no code
      {"{" + base + R"(,"failed":1})", false},  // repeated key
      {R"({"ts":"a","id":"i","title":"t","action":"apply","code":0,"failed":-1,"status":"off","output":[]})", false},
      {R"({"ts":"a","id":"i","title":"t","action":"apply","code":3000000000,"failed":0,"status":"off","output":[]})", false},
      {"{" + base + R"(,"version":1})", false},
      {"{" + base + "} x", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(read_journal(c.line).has_value(), c.valid) << c.line;
  EXPECT_EQ(read_journal("{" + base + "}")->version, "");
}

TEST_F(JournalTest, MissingFileIsAnEmptyList) { EXPECT_EQ(get_journal(300), Json::array()); }

TEST_F(JournalTest, CommandDefaultsTo300AndRefusesBadLimits) {
  quorvant::testing::register_tweaks_commands_once();
  // Ids run from t0 to t304, five more than the default limit, so a reply of 300 proves the cut.
  for (int i = 0; i < 305; ++i) append_journal(entry(i));
  EXPECT_EQ(shell::invoke_command("get_journal", Json::object()).value().size(), 300u);
  EXPECT_EQ(shell::invoke_command("get_journal", Json{{"limit", nullptr}}).value().size(), 300u);
  EXPECT_EQ(shell::invoke_command("get_journal", Json{{"limit", 5}}).value()[0]["id"], "t304");
  // A negative limit is an error reply, unlike 0, which get_journal answers with an empty array.
  EXPECT_FALSE(shell::invoke_command("get_journal", Json{{"limit", -1}}));
}

}  // namespace
}  // namespace quorvant::tweaks
