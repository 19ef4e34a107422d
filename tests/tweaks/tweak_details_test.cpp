/*
 * Checks what the details of a tweak show, from the bottom up: which script lines are displayed,
 * how script bytes become text, and then both together with the checks as JSON. The first two
 * parts are tables over plain functions. The fixture writes a small catalog, loads it into a state
 * of its own and puts script files beside it, so the details are read from real files. The last
 * test also goes through the registered command, which uses the process-wide state instead.
 */
#include "tweaks/tweak_details.h"

#include <gtest/gtest.h>

#include "catalog_fixture.h"
#include "core/text.h"
#include "shell/command.h"
#include "support/test_machine.h"
#include "tweaks_commands.h"
#include "tweaks/load_catalog.h"

namespace quorvant::tweaks {
namespace {

namespace fs = std::filesystem;
using namespace fixture;

TEST(ScriptLinesForDisplay, CutAtPauseWithoutBlankLinesAndComments) {
  struct Case {
    const char* text;
    const char* shown;
  };
  // Blank lines and lines that begin with "::" are dropped, and the output is joined with "\n"
  // without a final one. "  Pause \t" ends the script because case and surrounding white space do
  // not matter for it, yet "  :: indented" stays because the comment mark counts only at the very
  // start of a line.
  const Case cases[] = {
      {"@echo off\r\n:: comment\r\n\r\nreg add HKCU\\X /f\r\npause\r\n", "@echo off\nreg add HKCU\\X /f"},
      {"a\nPAUSE\nb\n", "a"},
      {"a\n  Pause \t\nb", "a"},
      {"pause\na", ""},
      {"a\npause now\nb", "a\npause now\nb"},  // only a line that is "pause" ends the script
      {"rem note\n  :: indented\n::\n:\nx", "rem note\n  :: indented\n:\nx"},
      {"a\n \t\n\nb\r\n\r\n", "a\nb"},
      {"a\r\rb", "a\r\rb"},  // a lone carriage return does not end a line
      // A pause in an error branch ends nothing; the one on the main path still does.
      {"if x (\n  pause\n  exit /b 1\n)\nreg add Y\npause\nz", "if x (\n  pause\n  exit /b 1\n)\nreg add Y"},
      {"if x (\n a\n) else (\n pause\n)\nb\nPause\nc", "if x (\n a\n) else (\n pause\n)\nb"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(script_lines_for_display(c.text), c.shown) << c.text;
  EXPECT_FALSE(is_display_line("::x"));
  EXPECT_FALSE(is_display_line("\xE3\x80\x80"));  // ideographic space is white space too
  EXPECT_TRUE(is_display_line(":"));
}

TEST(DecodeScriptBytes, ByTheByteOrderMark) {
  using namespace std::string_literals;
  // The fields are std::string because some inputs contain zero bytes, at which a const char*
  // would end.
  struct Case {
    std::string bytes;
    std::string text;
  };
  // The literals are split after the byte order mark because a hex escape takes every hex digit
  // that follows: "\xFEa" would be one escape. In the odd-length case 61 00 62, the first pair is
  // "a" and the lone 62 is dropped.
  const Case cases[] = {
      {"\xFF\xFE" + core::encode_utf16le("Windows Registry Editor Version 5.00\r\nКлюч"),
       "Windows Registry Editor Version 5.00\r\nКлюч"},
      {"\xFF\xFE" "a\0b"s, "a"},                  // a last odd byte is ignored
      {"\xFF\xFE" "\x00\xD8" "a\0"s, "\xEF\xBF\xBD" "a"},  // unpaired surrogate
      {"\xFF\xFE", ""},
      {"\xEF\xBB\xBF" "echo тест", "echo тест"},
      {"\xEF\xBB\xBF", ""},
      {"\xEF\xBB", "\xEF\xBF\xBD"},  // two bytes: plain UTF-8
      {"ok \xFF", "ok \xEF\xBF\xBD"},
      {"x", "x"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_script_bytes(c.bytes), c.text) << c.bytes;
}

class TweakDetailsTest : public quorvant::testing::MachineTest {
 protected:
  fs::path root() const { return temp_.path() / "program"; }
  // An ASSERT in this helper leaves only the helper, so the calling test still runs on after a
  // failed load.
  void load(const std::string& tweaks) {
    write_text(root() / "tweaks/catalog.json", catalog_json(tweaks));
    ASSERT_TRUE(load_catalog(state, {root().string(), nullptr}));
  }
  AppState state;
};

TEST_F(TweakDetailsTest, ChecksInTheirFormAndTheReadableApplyScript) {
  // The third tweak lists its check keys in a different order from the one expected below, which
  // shows that the output order is fixed and not copied from the catalog.
  load(tweak_json("bat", R"(,"revert":"scripts\\bat_off.bat")") + "," + tweak_json("wide") + "," +
       R"({"id":"reg","cat":"00","title":"R","desc":"D","note":"","format":"reg","apply":"scripts/on.reg",)"
       R"("applyInteractive":false,"revertInteractive":false,"reboot":false,"checks":[)"
       R"({"k":"Software\\Q","op":"set","h":"HKCU","v":"On","t":"dword","d":1},{"op":"svc","start":4,"name":"DiagTrack"},)"
       R"({"op":"appx","present":false,"names":["A","B"]}]})");
  // Written after the load: the catalog loads without its scripts, and each one is read when its
  // details are requested.
  write_text(root() / "tweaks/scripts/bat.bat", "\xEF\xBB\xBF@echo off\r\n:: отключаю\r\n\r\nsc config X start= disabled\r\npause\r\n");
  // The word "revert" must not turn up in the result, since only the apply script is shown.
  write_text(root() / "tweaks/scripts/bat_off.bat", "revert");
  write_text(root() / "tweaks/scripts/wide.bat",
             "\xFF\xFE" + core::encode_utf16le("@echo off\r\n::комментарий\r\n\r\necho шаг\r\n  PAUSE\r\necho после\r\n"));
  write_text(root() / "tweaks/scripts/on.reg",
             "\xFF\xFE" + core::encode_utf16le("Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Q]\r\n"
                                               "\"On\"=dword:00000001\r\n"));

  auto bat = tweak_details(state, "bat");
  ASSERT_TRUE(bat) << bat.error();
  EXPECT_EQ(core::to_compact(*bat), R"({"checks":[],"script":"@echo off\nsc config X start= disabled"})");
  auto wide = tweak_details(state, "wide");
  ASSERT_TRUE(wide) << wide.error();
  EXPECT_EQ(core::to_compact(*wide), R"({"checks":[],"script":"@echo off\necho шаг"})");
  auto reg = tweak_details(state, "reg");
  ASSERT_TRUE(reg) << reg.error();
  EXPECT_EQ(core::to_compact(*reg),
            R"({"checks":[{"op":"set","h":"HKCU","k":"Software\\Q","v":"On","t":"dword","d":1},)"
            R"({"op":"svc","name":"DiagTrack","start":4},{"op":"appx","names":["A","B"],"present":false}],)"
            R"("script":"Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\Software\\Q]\n\"On\"=dword:00000001"})");
}

TEST_F(TweakDetailsTest, UnknownTweaksAndMissingScriptsAreErrors) {
  load(tweak_json("gone"));
  EXPECT_EQ(tweak_details(state, "nope").error(), "нет твика nope");
  auto missing = tweak_details(state, "gone");
  ASSERT_FALSE(missing);
  // Error 2 is "file not found", so the message has to carry the system's reason.
  EXPECT_NE(missing.error().find("os error 2"), std::string::npos) << missing.error();

  // The process's own state: nothing is loaded before the first catalog load.
  quorvant::testing::register_tweaks_commands_once();
  EXPECT_EQ(shell::invoke_command("tweak_details", Json{{"id", "gone"}}).error(), "нет твика gone");
  EXPECT_EQ(shell::invoke_command("tweak_details", Json::object()).error(),
            "invalid args `id` for command `tweak_details`: command tweak_details missing required key id");
}

}  // namespace
}  // namespace quorvant::tweaks
