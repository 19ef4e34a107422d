// --level and --profile through the built program: the plan, its runs and the summary.
#include <gtest/gtest.h>

#include "cli_catalog.h"

namespace quorvant::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Runs the built program with --level and --profile over a small catalog whose scripts succeed,
// fail or print in known ways, then checks the summary and the journal. SetUp writes the catalog,
// these presets and the scripts; a test adds a profile file if it needs one and reads the summary
// through document(). The presets name "gone", which the catalog lacks, and leave out "opts",
// which therefore runs only through a profile. The last test instead runs with a full data folder
// and reads the summary from the --out file.
const Json PRESETS = Json::parse(R"({
  "levels": [{"id": "basic", "level": 1}, {"id": "full", "level": 2}, {"id": "empty", "level": 0}],
  "items": [
    {"id": "ok", "level": 1},
    {"id": "gone", "level": 1},
    {"id": "ask", "level": 2},
    {"id": "fails", "level": 2},
    {"id": "marked", "level": 2},
    {"id": "long", "level": 2}
  ]
})");

// Ties one outcome to each tweak id, so the expected counts follow from the ids alone. Changing a
// script or a flag here shifts the numbers in several tests.
class PlanModeTest : public CliCatalogTest {
 protected:
  void SetUp() override {
    CliCatalogTest::SetUp();
    // "fails" and "marked" ask for a reboot just as "ok" does, so that a reboot wrongly taken from
    // a failed run can be noticed; "long" asks for none.
    write_catalog(Json::array({tweak("ok", {{"reboot", true}}), tweak("ask", {{"applyInteractive", true}}),
                               tweak("fails", {{"reboot", true}}), tweak("marked", {{"reboot", true}}),
                               tweak("long"), tweak("opts")}),
                  PRESETS);
    write_script("ok\\apply.bat", "@echo off\r\necho сделано\r\n");
    write_script("fails\\apply.bat", "@echo off\r\nexit /b 1\r\n");
    write_script("marked\\apply.bat", "@echo off\r\necho [не вышло] одна строка\r\n");
    std::string many = "@echo off\r\n";
    // Fifty numbered lines, well over the twenty a summary keeps, show which end of the output is
    // cut.
    for (int i = 1; i <= 50; ++i) many += "echo line " + std::to_string(i) + "\r\n";
    write_script("long\\apply.bat", many);
    // The option "mode" reaches the script as the environment variable OPT_MODE, so the echoed
    // line proves which value was passed.
    write_script("opts\\apply.bat", "@echo off\r\necho mode=%OPT_MODE%\r\n");
  }

  // Every call overwrites the same file, so the returned name stands for the text written last.
  // Run the program before calling this again.
  std::string profile(const std::string& text) {
    write_text(temp_.path() / "profile.json", text);
    return "profile.json";  // relative to the folder the program runs in
  }

  // Keeps the order of the results and includes skipped entries, so it shows the plan as well as
  // what ran.
  static std::vector<std::string> ids(const json& summary) {
    std::vector<std::string> out;
    for (const json& r : summary["results"]) out.push_back(r["id"]);
    return out;
  }
};

TEST_F(PlanModeTest, LevelRunsItsItemsInOrderAndCounts) {
  // Level 2 also takes in the level 1 items, in the order the presets list them.
  json summary = document({"--level", "2"});
  EXPECT_EQ(ids(summary), (std::vector<std::string>{"ok", "gone", "ask", "fails", "marked", "long"}));
  EXPECT_EQ(summary["total"], 6);
  EXPECT_EQ(summary["ok"], 2);       // ok, long
  EXPECT_EQ(summary["failed"], 2);   // fails (code 1), marked (code 0 but a failure line)
  EXPECT_EQ(summary["skipped"], 2);  // gone, ask
  EXPECT_EQ(summary["reboot"], true);
  const json& results = summary["results"];
  // Compared whole: a skipped entry has its reason and no code or lines.
  EXPECT_EQ(results[1], (json{{"id", "gone"}, {"skipped", "нет такого твика в этой версии"}}));
  EXPECT_EQ(results[2], (json{{"id", "ask"}, {"skipped", "нужен ввод данных"}}));
  EXPECT_EQ(results[0]["lines"], json::array({"сделано"}));
  EXPECT_EQ(results[3]["code"], 1);
  EXPECT_EQ(results[4]["code"], 0);
  // Here "failed" belongs to a single result and is 1 for its one marked line, although the exit
  // code is 0.
  EXPECT_EQ(results[4]["failed"], 1);
  // The last 20 lines only.
  ASSERT_EQ(results[5]["lines"].size(), 20u);
  EXPECT_EQ(results[5]["lines"][0], "line 31");
  EXPECT_EQ(results[5]["lines"][19], "line 50");

  // Every run leaves a journal line with its whole output; skipped entries leave none.
  auto entries = journal();
  std::vector<std::string> journaled;
  for (const json& e : entries) journaled.push_back(e["id"]);
  EXPECT_EQ(journaled, (std::vector<std::string>{"ok", "fails", "marked", "long"}));
  EXPECT_EQ(entries.back()["output"].size(), 50u);
}

TEST_F(PlanModeTest, RebootOnlyFromSuccessfulRuns) {
  // The two tweaks that want a reboot both fail, and the one that succeeds wants none, so ok is 1
  // and reboot stays false.
  json summary = document({"--profile", profile(R"({"tweaks": [{"id": "fails"}, {"id": "marked"}, {"id": "long"}]})")});
  EXPECT_EQ(summary["ok"], 1);
  EXPECT_EQ(summary["reboot"], false);
}

TEST_F(PlanModeTest, LevelByIdOrNumber) {
  EXPECT_EQ(ids(document({"--level", "basic"})), (std::vector<std::string>{"ok", "gone"}));
  EXPECT_EQ(ids(document({"--level", "1"})), (std::vector<std::string>{"ok", "gone"}));
  // Level 0 exists but no item is that low: an empty plan is a result with zero counts, not an
  // error.
  json empty = document({"--level", "empty"});
  EXPECT_EQ(empty, (json{{"failed", 0}, {"ok", 0}, {"reboot", false}, {"results", json::array()}, {"skipped", 0},
                         {"total", 0}}));
}

TEST_F(PlanModeTest, ProfileEntriesWithTheirOptions) {
  // The file starts with a byte order mark, which must not upset the parser. The second "opts"
  // entry removes the first and goes to the end, giving ok, opts with mode "second"; the entry
  // without an id is passed over.
  std::string path = profile(
      "\xEF\xBB\xBF{\"tweaks\": [{\"id\": \"opts\", \"opts\": {\"mode\": \"first\"}}, {\"id\": \"ok\"},"
      " {\"id\": \"opts\", \"opts\": {\"mode\": \"second\", \"n\": 5}}, {\"opts\": {}}]}");
  json summary = document({"--profile", path});
  EXPECT_EQ(ids(summary), (std::vector<std::string>{"ok", "opts"}));
  EXPECT_EQ(summary["results"][1]["lines"], json::array({"mode=second"}));

  // With a level, the level's entries come first; a profile entry replaces the level's and goes last.
  path = profile(R"({"tweaks": [{"id": "ok", "opts": {}}, {"id": "opts"}]})");
  // The level gives ok, gone; the profile's ok takes the place of the first and moves behind gone,
  // then opts is added.
  EXPECT_EQ(ids(document({"--profile", path, "--level", "basic"})), (std::vector<std::string>{"gone", "ok", "opts"}));
  EXPECT_EQ(document({"--profile", profile(R"({"tweaks": []})")})["total"], 0);
}

TEST_F(PlanModeTest, PlanErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // Written ahead of the loop and used after it; this works because no case in between writes
  // profile.json.
  std::string bad_json = profile("{\"tweaks\": [}");
  // A --level without a value counts as not given. "01" is not read as the number 1, and "Basic"
  // does not match the id "basic".
  const Case cases[] = {
      {{"--level"}, "нужен --profile файл или --level уровень"},
      {{"--level", "3"}, "нет уровня 3"},
      {{"--level", "01"}, "нет уровня 01"},
      {{"--level", "Basic", "--profile", "missing.json"}, "нет уровня Basic"},  // the level first
  };
  for (const Case& c : cases)
    EXPECT_EQ(document(c.args, 2), (json{{"error", c.message}})) << ::testing::PrintToString(c.args);
  // Only the start is fixed; what follows is the reason the file could not be read.
  std::string missing = document({"--profile", "missing.json", "--level", "1"}, 2)["error"];
  EXPECT_TRUE(missing.starts_with("не прочитался missing.json: ")) << missing;
  std::string not_json = document({"--profile", bad_json}, 2)["error"];
  EXPECT_TRUE(not_json.starts_with("профиль не JSON: ")) << not_json;
  EXPECT_NE(not_json.find("line 1, column"), std::string::npos) << not_json;
  EXPECT_EQ(document({"--profile", profile("{\"tweaks\": \"ok\"}")}, 2),
            (json{{"error", "в профиле нет списка tweaks"}}));
  // The byte 0xFF cannot occur in UTF-8, so this is reported as a failed read, not as bad JSON.
  EXPECT_EQ(document({"--profile", profile("{\"tweaks\": [\"\xff\"]}")}, 2),
            (json{{"error", "не прочитался profile.json: stream did not contain valid UTF-8"}}));
  // Checked at the end so that it covers every failed plan above: none may leave a journal.
  EXPECT_FALSE(std::filesystem::exists(local_app_data() / "Quorvant" / "journal.jsonl"));
}

// A profile run with the data folder full: every tweak applies, but no journal line is written, so
// the summary says beside its counts that the run cannot be undone from its history.
TEST_F(PlanModeTest, APlanWhoseJournalLinesWereNotWrittenSaysSoBesideItsCounts) {
  fs::path data = local_app_data() / "Quorvant";
  fs::create_directories(data);
  write_text(data / "portable", "");  // no room for the tweak archive: not tried at all
  std::string path = profile(R"({"tweaks": [{"id": "ok"}, {"id": "opts"}, {"id": "long"}]})");
  // Lies outside the data folder, so the summary can be written although that folder is full.
  fs::path out = temp_.path() / "full.json";
  auto ran = run_with_data_dir_full({exe(), "--profile", path, "--out", out.string()});
  ASSERT_TRUE(ran) << ran.error();
  // Must come before the check for 0, so that a host without namespaces skips the test instead of
  // failing it.
  if (ran->exit_code == 77) GTEST_SKIP() << "user and mount namespaces are not permitted here";
  ASSERT_EQ(ran->exit_code, 0) << ran->err;

  json summary = json::parse(read_text(out));
  // A journal line that cannot be written does not turn a successful run into a failed one.
  EXPECT_EQ(summary["ok"], 3);
  EXPECT_EQ(summary["failed"], 0);
  EXPECT_EQ(summary["journal"], "Строки журнала не записаны: 3 из 3. Этот запуск нельзя отменить из истории.")
      << summary.dump();
  for (const json& result : summary["results"]) EXPECT_TRUE(result.contains("journal")) << result.dump();

  // With room, a plan's summary has no such note.
  EXPECT_FALSE(document({"--profile", path}).contains("journal"));
}

}  // namespace
}  // namespace quorvant::testing
