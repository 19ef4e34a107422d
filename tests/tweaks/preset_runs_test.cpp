/*
 * Checks the commands save_preset_runs and get_preset_runs, which keep one JSON document in
 * preset_runs.json under the user's local application data. Saving writes the value of runs
 * indented and with sorted keys, and reading returns the document, or an empty array when the file
 * is missing or cannot be parsed. The tests go through the commands and also read, write or remove
 * the file directly.
 */
#include "tweaks/preset_runs.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "core/json.h"
#include "shell/command.h"
#include "support/test_machine.h"
#include "tweaks_commands.h"

namespace quorvant::tweaks {
namespace {

namespace fs = std::filesystem;

class PresetRunsTest : public quorvant::testing::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    static bool registered = [] {
      quorvant::testing::register_tweaks_commands_once();
      return true;
    }();
    (void)registered;
  }
  fs::path file() const { return local_app_data() / "Quorvant" / "preset_runs.json"; }
  static Json get() { return shell::invoke_command("get_preset_runs", Json::object()).value(); }
  static shell::CommandResult save(const std::string& runs_json) {
    // The arguments go in as raw text, because a Json object built here would already have merged
    // repeated keys before the command saw them.
    return shell::invoke_command_payload("save_preset_runs", shell::Payload::text(R"({"runs": )" + runs_json + "}"));
  }
};

TEST_F(PresetRunsTest, DocumentsComeBackWithTheirKeysInByteOrder) {
  // Byte order puts Z (0x5A) before z (0x7A), and é last because its UTF-8 form starts with 0xC3.
  // Of the two ok keys the later value, 3, wins, and 2.0 is not shortened to 2.
  ASSERT_EQ(save(R"([{"kind": "level", "b": 1, "a": {"z": 2.0, "Z": -3, "é": []}, "ok": 2, "ok": 3, "e": {}}])"),
            Json(nullptr));
  EXPECT_EQ(read_text(file()),
            "[\n  {\n    \"a\": {\n      \"Z\": -3,\n      \"z\": 2.0,\n      \"é\": []\n    },\n    \"b\": 1,\n"
            "    \"e\": {},\n    \"kind\": \"level\",\n    \"ok\": 3\n  }\n]");
  EXPECT_EQ(core::to_compact(get()), R"([{"a":{"Z":-3,"z":2.0,"é":[]},"b":1,"e":{},"kind":"level","ok":3}])");

  // A file written by hand comes back in the same order.
  write_text(file(), R"({"b": 1, "a": 2})");
  EXPECT_EQ(core::to_compact(get()), R"({"a":2,"b":1})");
}

TEST_F(PresetRunsTest, EmptyMissingOrBrokenDocumentsReadAsAnEmptyArray) {
  EXPECT_EQ(get(), Json::array());
  ASSERT_EQ(save("[]"), Json(nullptr));
  EXPECT_EQ(read_text(file()), "[]");
  EXPECT_EQ(get(), Json::array());
  ASSERT_EQ(save("{}"), Json(nullptr));
  EXPECT_EQ(read_text(file()), "{}");
  EXPECT_EQ(get(), Json::object());
  ASSERT_EQ(save("null"), Json(nullptr));
  EXPECT_EQ(get(), Json(nullptr));  // any kind of value is a document
  write_text(file(), "[1, ");
  EXPECT_EQ(get(), Json::array());
  fs::remove(file());
  EXPECT_EQ(get(), Json::array());
}

TEST_F(PresetRunsTest, AFailedWriteIsTheSystemText) {
  // A folder at the file's own path makes the write fail. It cannot be read as a file either, so
  // get falls back to the empty array.
  fs::create_directories(file());
  auto failed = save("[]");
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("os error"), std::string::npos) << failed.error();
  EXPECT_EQ(get(), Json::array());
  EXPECT_EQ(shell::invoke_command("save_preset_runs", Json::object()).error(),
            "invalid args `runs` for command `save_preset_runs`: command save_preset_runs missing required key runs");
}

}  // namespace
}  // namespace quorvant::tweaks
