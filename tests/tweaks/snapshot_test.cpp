/*
 * Checks the system snapshot from both ends: the PowerShell text built for the requested kinds,
 * and the parsing of the JSON such a script prints. The parsed state holds one optional per kind,
 * and absent is kept apart from present but empty, because merging replaces a held list only when
 * the newer state has one. The inputs are literals, and the one query asks for no kinds.
 */
#include "tweaks/snapshot.h"

#include <gtest/gtest.h>

#include "tweaks/unicode_lower.h"

namespace quorvant::tweaks {
namespace {

TEST(SnapshotScript, KindsPrefixAndExactScriptText) {
  std::string text = snapshot_script({"appx", "task"});
  EXPECT_TRUE(text.starts_with("$k = @('appx','task'); \n$ErrorActionPreference = 'SilentlyContinue'\n"));
  EXPECT_NE(text.find("\n  # только пакеты текущего пользователя: после удаления приложение может ещё числиться\n"),
            std::string::npos);
  EXPECT_TRUE(text.ends_with("$o | ConvertTo-Json -Depth 4 -Compress\n"));
}

TEST(ParseSystemState, ReadsEveryKindByItsRules) {
  // The leading byte order mark and the white space at both ends must not stop the parse. Entries
  // of the wrong shape ("junk", [1,2], 3) are dropped while their neighbours stay.
  SystemState s = parse_system_state(
      "\xEF\xBB\xBF  {\"task\":[[\"\\\\Microsoft\\\\A\",\"Ready\"],[\"\\\\B\",\"Disabled\"],[\"\\\\C\",\"disabled\"],"
      "\"junk\",[1,2]],\"appx\":[\"Microsoft.BingNews\",3],"
      "\"feature\":[[\"SMB1Protocol\",\"EnablePending\"],[\"X\",\"Disabled\"]],"
      "\"cap\":[[\"App.StepsRecorder~~~~0.0.1.0\",\"Installed\"],[\"App.StepsRecorder~~~~0.0.1.0\",\"NotPresent\"]]}\r\n ");
  ASSERT_TRUE(s.tasks);
  // Names come out in lower case, but a task's state is compared as written: "Disabled" gives
  // false, "disabled" gives true.
  EXPECT_EQ(*s.tasks, (std::unordered_map<std::string, bool>{{"\\microsoft\\a", true}, {"\\b", false}, {"\\c", true}}));
  EXPECT_EQ(*s.appx, (std::unordered_set<std::string>{"microsoft.bingnews"}));
  EXPECT_EQ(*s.features, (std::unordered_map<std::string, bool>{{"smb1protocol", true}, {"x", false}}));
  ASSERT_EQ(s.capabilities->size(), 2u);  // duplicates stay, in order
  EXPECT_TRUE((*s.capabilities)[0].second);
  EXPECT_FALSE((*s.capabilities)[1].second);
}

TEST(ParseSystemState, PresentAbsentAndEmptyStayApart) {
  SystemState s = parse_system_state(R"({"task":{},"appx":"x","feature":[]})");
  ASSERT_TRUE(s.tasks);
  EXPECT_TRUE(s.tasks->empty());  // present whatever its type
  EXPECT_FALSE(s.appx);           // not an array: absent
  ASSERT_TRUE(s.features);
  EXPECT_FALSE(s.capabilities);
}

TEST(ParseSystemState, UnreadableOutputGivesEverythingAbsent) {
  // The second text lacks its closing brackets and the last is valid JSON but not an object;
  // neither may leave a partly filled state.
  for (const char* out : {"", "{\"task\":[[\"a\",\"Ready\"]", "Get-ScheduledTask : error", "[1,2]"}) {
    SystemState s = parse_system_state(out);
    EXPECT_FALSE(s.tasks || s.appx || s.features || s.capabilities) << out;
  }
}

TEST(MergeSystemState, PresentListsReplaceAbsentOnesKeep) {
  SystemState held = parse_system_state(R"({"task":[["\\a","Ready"]],"appx":["p"]})");
  // An empty list is still present, so it wipes the held "p", while the tasks missing here
  // survive.
  merge_system_state(held, parse_system_state(R"({"appx":[]})"));
  EXPECT_EQ(held.tasks->size(), 1u);
  EXPECT_TRUE(held.appx->empty());
}

TEST(QuerySystemState, NoKindsStartsNoProcess) {
  SystemState s = query_system_state({});
  EXPECT_FALSE(s.tasks || s.appx || s.features || s.capabilities);
}

TEST(UnicodeLower, FullMappingAndCyrillic) {
  EXPECT_EQ(unicode_lower("ЁЛКА Microsoft"), "ёлка microsoft");
  EXPECT_EQ(unicode_lower("İ"), "i\xCC\x87");  // full mapping: two code points
}

}  // namespace
}  // namespace quorvant::tweaks
