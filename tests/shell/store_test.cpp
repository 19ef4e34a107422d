/*
 * Tests the `read_store` and `write_store` commands together with the JSON files behind them. The
 * fixture's read() and write() go through invoke_command, while file() gives the path on disk, so
 * a test can check the stored text or put a damaged file there itself. Reading is lenient and
 * answers null whenever there is no usable value; writing reports its errors.
 */
#include "shell/store.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "shell/command.h"
#include "shell_commands.h"
#include "support/test_machine.h"

namespace quorvant::shell {
namespace {

namespace fs = std::filesystem;

class StoreTest : public testing::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    testing::register_shell_commands_once();
  }
  fs::path file(const std::string& name) const { return local_app_data() / "Quorvant" / (name + ".json"); }
  static CommandResult read(const std::string& name) { return invoke_command("read_store", {{"name", name}}); }
  static CommandResult write(const std::string& name, const Json& value) {
    return invoke_command("write_store", {{"name", name}, {"value", value}});
  }
};

TEST_F(StoreTest, ValuesComeBackAsTheyWereWrittenIndented) {
  EXPECT_EQ(read("bench"), Json(nullptr));  // nothing written yet
  Json runs = Json::parse(R"({"z": [1, 2.5, {"b": null, "a": "т"}], "a": {}, "e": []})");
  ASSERT_EQ(write("bench", runs), Json(nullptr));
  // The file is indented by two spaces, keeps non-ASCII text as UTF-8, leaves empty containers on
  // one line and has no newline at its end.
  EXPECT_EQ(read_text(file("bench")),
            "{\n  \"z\": [\n    1,\n    2.5,\n    {\n      \"b\": null,\n      \"a\": \"т\"\n    }\n  ],\n"
            "  \"a\": {},\n  \"e\": []\n}");
  // Compared as text because the order of keys shows there: `z` stays before `a`.
  EXPECT_EQ(core::to_compact(read("bench").value()), core::to_compact(runs));  // the page's key order is kept

  ASSERT_EQ(write("measures", "just text"), Json(nullptr));
  EXPECT_EQ(read_text(file("measures")), "\"just text\"");
  EXPECT_EQ(read("measures"), Json("just text"));
  // Null is a value that can be written, but a reader can't tell it from a store that was never
  // written.
  ASSERT_EQ(write("measures", nullptr), Json(nullptr));
  EXPECT_EQ(read("measures"), Json(nullptr));
  EXPECT_EQ(read("bench"), runs);  // stores are separate
}

TEST_F(StoreTest, OnlyTheTwoNamesExist) {
  // Names are matched exactly, with case, and no path or extension gets through. For the same bad
  // name a write is an error and a read gives null.
  for (const char* name : {"Bench", "MEASURES", "", "bench.json", "..\\tray", "other"}) {
    EXPECT_EQ(write(name, 1).error(), std::string("неизвестное хранилище ") + name);
    EXPECT_EQ(read(name), Json(nullptr)) << name;
  }
  // Now a file with that name does exist, so the null comes from the name and not from a missing
  // file.
  write_text(local_app_data() / "Quorvant" / "other.json", "1");
  EXPECT_EQ(read("other"), Json(nullptr));
}

TEST_F(StoreTest, UnreadableOrBrokenFilesReadAsNull) {
  write_text(file("bench"), "{\"a\": ");
  EXPECT_EQ(read("bench"), Json(nullptr));
  // A UTF-8 byte order mark in front is skipped, so a file saved by an editor that adds one still
  // reads as `[1]`.
  write_text(file("bench"), "\xEF\xBB\xBF[1]");
  EXPECT_EQ(read("bench"), Json::parse("[1]"));
  // The file has to go first, as create_directories fails where a regular file already has the
  // name.
  fs::remove(file("bench"));
  fs::create_directories(file("bench"));  // a folder in the file's place can be neither read nor replaced
  EXPECT_EQ(read("bench"), Json(nullptr));
  auto failed = write("bench", 1);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("os error"), std::string::npos) << failed.error();
}

TEST_F(StoreTest, ArgumentsAreCheckedInOrder) {
  // Leaving `value` out is an error, unlike the null passed as a value in the test above.
  EXPECT_EQ(invoke_command("write_store", {{"name", "bench"}}).error(),
            "invalid args `value` for command `write_store`: command write_store missing required key value");
  EXPECT_EQ(invoke_command("read_store", {{"name", 5}}).error(),
            "invalid args `name` for command `read_store`: invalid type: integer `5`, expected a string");
}

}  // namespace
}  // namespace quorvant::shell
