/*
 * Loads translation files by language code and checks which codes and files are accepted. The
 * fixture builds a small program folder below the temporary directory, and sources() points
 * load_i18n at it; the last test goes through the command instead. A refused code, a missing file,
 * broken JSON and a missing data root all give null, whereas a `lang` that is not a string is an
 * error.
 */
#include "shell/i18n.h"

#include <gtest/gtest.h>

#include "core/json.h"
#include "shell/command.h"
#include "shell_commands.h"
#include "support/test_machine.h"

namespace quorvant::shell {
namespace {

namespace fs = std::filesystem;

class LoadI18nTest : public testing::MachineTest {
 protected:
  fs::path root() const { return temp_.path() / "program"; }
  DataRootSources sources() const { return {root().string(), nullptr}; }
  void SetUp() override {
    MachineTest::SetUp();
    write_text(root() / "tweaks/catalog.json", "{}");
    write_text(root() / "tweaks/i18n/en.json", R"({"tweaks": {"a": {"title": "A"}}, "names": {"Игры": "Games"}})");
  }
};

TEST(IsLanguageCode, LettersDigitsAndDashOnly) {
  for (const char* ok : {"en", "pt-BR", "x1", "-"}) EXPECT_TRUE(is_language_code(ok)) << ok;
  // A dot, slash, backslash, colon, space, line break or non-ASCII letter is enough to refuse a
  // code, as is an empty one.
  for (const char* bad : {"", "..", "../en", "en/..", "a\\b", "en.json", "e n", "ру", "en\n", "C:"})
    EXPECT_FALSE(is_language_code(bad)) << bad;
}

TEST_F(LoadI18nTest, TheLanguagesFileAsItIs) {
  // "tweaks" stays ahead of "names", so the keys keep the file's order and are not sorted.
  EXPECT_EQ(core::to_compact(load_i18n("en", sources())),
            R"({"tweaks":{"a":{"title":"A"}},"names":{"Игры":"Games"}})");
  // Two byte order marks in a row are both skipped before parsing.
  write_text(root() / "tweaks/i18n/be.json", "\xEF\xBB\xBF\xEF\xBB\xBF{\"names\": {}}");
  EXPECT_EQ(core::to_compact(load_i18n("be", sources())), R"({"names":{}})");
  write_text(root() / "tweaks/i18n/uk.json", "{\"names\": ");
  EXPECT_EQ(load_i18n("uk", sources()), Json(nullptr));
  EXPECT_EQ(load_i18n("de", sources()), Json(nullptr));  // no file
}

TEST_F(LoadI18nTest, CodesThatCouldLeaveTheFolderAreRefusedBeforeAnyRead) {
  // A file these codes would reach if they were used as paths.
  write_text(root() / "tweaks/secret.json", R"({"secret": 1})");
  // This file lies in the translations folder itself, so "en.x" gives null because of its dot and
  // not for want of a file.
  write_text(root() / "tweaks/i18n/en.x.json", R"({"x": 1})");
  for (const char* lang : {"../secret", "..\\secret", "..", "", "en.x", "/en"})
    EXPECT_EQ(load_i18n(lang, sources()), Json(nullptr)) << lang;
}

TEST_F(LoadI18nTest, NoDataRootGivesNull) {
  EXPECT_EQ(load_i18n("en", {(temp_.path() / "empty").string(), nullptr}), Json(nullptr));
}

TEST_F(LoadI18nTest, TheCommandReadsTheShippedTranslations) {
  testing::register_shell_commands_once();
  Json en = invoke_command("load_i18n", {{"lang", "en"}}).value();
  ASSERT_TRUE(en.is_object());
  EXPECT_TRUE(en.contains("tweaks") && en.contains("names"));
  // A refused code is a successful answer of null through the command too.
  EXPECT_EQ(invoke_command("load_i18n", {{"lang", "../tweaks/catalog"}}), Json(nullptr));
  EXPECT_EQ(invoke_command("load_i18n", {{"lang", 1}}).error(),
            "invalid args `lang` for command `load_i18n`: invalid type: integer `1`, expected a string");
}

}  // namespace
}  // namespace quorvant::shell
