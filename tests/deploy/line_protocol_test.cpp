// The line rules of the four readers and the number readers, over the protocol's edge cases.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "deploy/line_protocol.h"

namespace quorvant::deploy {
namespace {

// Feeds one table of lines to the script, ISO, USB and image readers and compares the JSON text of
// each result, where no message at all is also a possible outcome. The builders below make the
// expected JSON in the key order of each message type; a row names just the values that differ
// from the defaults. Two further tests pin the limits of the number readers and the key order of
// the serialised messages.
std::string show(const std::optional<Json>& j) { return j ? j->dump() : "nothing"; }

// Carries the empty case through the conversion, so that a reader that gave no message stays
// distinct from one whose message has empty fields.
template <class Message>
std::optional<Json> as_json(const std::optional<Message>& m) {
  if (!m) return std::nullopt;
  return to_json(*m);
}

// The expected form of a script message. The null default of `data` is printed as "data":null, so
// a row without a payload still has to match that key.
Json full(std::string kind, std::string text = "", unsigned step = 0, unsigned total = 0, unsigned pct = 0,
          std::uint64_t done = 0, std::uint64_t all = 0, Json data = nullptr) {
  return Json{{"kind", kind}, {"text", text}, {"step", step},     {"total", total},
              {"pct", pct},   {"doneMb", done}, {"totalMb", all}, {"data", data}};
}
// ISO and USB messages have no step or total, which is why their STEP rows expect the counter to
// stay in the text, as in "2/5 Скачивание пакета".
Json progress(std::string kind, std::string text = "", unsigned pct = 0, std::uint64_t done = 0, std::uint64_t all = 0) {
  return Json{{"kind", kind}, {"text", text}, {"pct", pct}, {"doneMb", done}, {"totalMb", all}};
}
// Image messages have no percentage or sizes, so their PROGRESS rows expect a plain "line" that
// holds the whole text.
Json image(std::string kind, std::string text = "", unsigned step = 0, unsigned total = 0) {
  return Json{{"kind", kind}, {"text", text}, {"step", step}, {"total", total}};
}

// One input and what each reader makes of it; an empty column means that the reader gives no
// message for that line.
struct Case {
  std::string line;
  std::optional<Json> driver, iso, usb, img;
};

TEST(LineRules, EachReaderReadsTheProtocolAsSpecified) {
  const std::optional<Json> none;
  // The readers treat numbers differently. For "PROGRESS 45 x 120 800" the script reader goes by
  // position: 45, then 0 for x, then 120, and 800 is dropped. The ISO reader skips x and needs
  // three numbers, so it gets 45, 120, 800, while "PROGRESS 64" gives it nothing. The USB reader
  // wants the whole rest to be one number, otherwise 0. A percentage of 4294967297 keeps its low
  // 32 bits and becomes 1, but a step of 4294967296 becomes 0.
  const std::vector<Case> cases = {
      {"STEP 2/5 Скачивание пакета", full("step", "Скачивание пакета", 2, 5), progress("step", "2/5 Скачивание пакета"),
       progress("step", "2/5 Скачивание пакета"), image("step", "Скачивание пакета", 2, 5)},
      {"STEP 2/x text", full("step", "text", 2, 0), progress("step", "2/x text"), progress("step", "2/x text"),
       image("step", "text", 2, 0)},
      {"STEP first word", full("step", "word"), progress("step", "first word"), progress("step", "first word"),
       image("step", "word")},
      {"STEP 4294967296/+7 big", full("step", "big", 0, 7), progress("step", "4294967296/+7 big"),
       progress("step", "4294967296/+7 big"), image("step", "big", 0, 7)},
      {"STEP 3/4", full("step", "", 3, 4), progress("step", "3/4"), progress("step", "3/4"), image("step", "", 3, 4)},
      {"PROGRESS 45 120 800", full("progress", "", 0, 0, 45, 120, 800), progress("progress", "", 45, 120, 800),
       progress("progress", "", 0), image("line", "PROGRESS 45 120 800")},
      {"PROGRESS x 7", full("progress", "", 0, 0, 0, 7), none, progress("progress", "", 0), image("line", "PROGRESS x 7")},
      {"PROGRESS 45 x 120 800", full("progress", "", 0, 0, 45, 0, 120), progress("progress", "", 45, 120, 800),
       progress("progress"), image("line", "PROGRESS 45 x 120 800")},
      {"PROGRESS 4294967297\u00A0\u20032\u3000+3", full("progress", "", 0, 0, 1, 2, 3), progress("progress", "", 1, 2, 3),
       progress("progress"), image("line", "PROGRESS 4294967297\u00A0\u20032\u3000+3")},
      {"PROGRESS 64", full("progress", "", 0, 0, 64), none, progress("progress", "", 64), image("line", "PROGRESS 64")},
      {"PROGRESS  +64 ", full("progress", "", 0, 0, 64), none, progress("progress", "", 64), image("line", "PROGRESS  +64")},
      {"PROGRESS 18446744073709551616 5 6", full("progress", "", 0, 0, 0, 5, 6), none, progress("progress"),
       image("line", "PROGRESS 18446744073709551616 5 6")},
      {"INFO {\"a\":[1,2]}   ", full("info", "", 0, 0, 0, 0, 0, Json{{"a", {1, 2}}}), none, none,
       image("line", "INFO {\"a\":[1,2]}")},
      {"INFO  [1] x", full("line", "INFO  [1] x"), none, none, image("line", "INFO  [1] x")},
      {"ITEM {\"phase\":\"clean\",\"ok\":true}", full("item", "", 0, 0, 0, 0, 0, Json{{"phase", "clean"}, {"ok", true}}),
       none, none, image("line", "ITEM {\"phase\":\"clean\",\"ok\":true}")},
      {"ITEM {broken", full("line", "ITEM {broken"), none, none, image("line", "ITEM {broken")},
      {"WARN  диск почти полон ", full("warn", " диск почти полон"), none, none, image("line", "WARN  диск почти полон")},
      {"REBOOT", full("reboot"), none, none, image("line", "REBOOT")},
      {"REBOOT now", full("line", "REBOOT now"), none, none, image("line", "REBOOT now")},
      {"DONE C:\\Out\\win.iso", full("done", "C:\\Out\\win.iso"), progress("done", "C:\\Out\\win.iso", 100),
       progress("done", "C:\\Out\\win.iso", 100), image("done", "C:\\Out\\win.iso")},
      {"DONE", full("done"), none, none, image("line", "DONE")},
      {"  DONE ok", full("line", "DONE ok"), progress("done", "ok", 100), progress("done", "ok", 100),
       image("line", "DONE ok")},
      {"FAIL Нет места", full("fail", "Нет места"), progress("fail", "Нет места"), progress("fail", "Нет места"),
       image("fail", "Нет места")},
      {"FAIL ", full("line", "FAIL"), none, none, image("line", "FAIL")},
      {"FAIL", full("line", "FAIL"), none, none, image("line", "FAIL")},
      {"WARN", full("line", "WARN"), none, none, image("line", "WARN")},
      {"fail lower", full("line", "fail lower"), none, none, image("line", "fail lower")},
      {"  plain output \t", full("line", "plain output"), none, none, image("line", "plain output")},
      {" \t\u2003", none, none, none, none},
      {"", none, none, none, none},
  };
  // Trimming comes into play too: "FAIL " loses its space and with it the keyword, so it ends as a
  // plain line. For "  DONE ok" the ISO and USB readers ignore the indent, while the other two see
  // no keyword and pass the trimmed text on as a line.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // Comparing printed text makes key order part of the check and lets an empty result show up as
    // "nothing" in a failure.
    EXPECT_EQ(show(as_json(parse_script_line(c.line))), show(c.driver));
    EXPECT_EQ(show(as_json(iso_line(c.line))), show(c.iso));
    EXPECT_EQ(show(as_json(usb_line(c.line))), show(c.usb));
    EXPECT_EQ(show(as_json(image_line(c.line))), show(c.img));
  }
}

TEST(LineRules, UnsignedNumbers) {
  // 18446744073709551615 is the largest 64-bit value; one more gives no number instead of wrapping
  // to 0. A single leading plus is accepted, a minus is not, and digits outside ASCII are refused.
  const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> cases = {
      {"0", 0},  {"+42", 42}, {"007", 7}, {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", std::nullopt}, {"", std::nullopt}, {"+", std::nullopt}, {"-", std::nullopt},
      {"-1", std::nullopt}, {"++1", std::nullopt}, {"1.5", std::nullopt}, {" 1", std::nullopt}, {"٣", std::nullopt},
  };
  for (const auto& [token, expected] : cases) {
    SCOPED_TRACE(token);
    EXPECT_EQ(parse_unsigned_number(token), expected);
  }
  // The 32-bit reader has no failure result: 4294967295 still fits, and the next value gives 0,
  // which a caller can't tell from a real 0.
  EXPECT_EQ(parse_u32_or_zero("4294967295"), 4294967295u);
  EXPECT_EQ(parse_u32_or_zero("4294967296"), 0u);
}

TEST(LineRules, PayloadsKeepTheirDeclaredKeyOrder) {
  // Keys have to come out in declaration order, and unset fields are written with their defaults
  // instead of being left out.
  EXPECT_EQ(to_json(ScriptMessage{.kind = MessageKind::fail, .text = "Прервано"}).dump(),
            R"({"kind":"fail","text":"Прервано","step":0,"total":0,"pct":0,"doneMb":0,"totalMb":0,"data":null})");
  EXPECT_EQ(to_json(ProgressMessage{.kind = MessageKind::done, .text = "x", .pct = 100}).dump(),
            R"({"kind":"done","text":"x","pct":100,"doneMb":0,"totalMb":0})");
  EXPECT_EQ(to_json(ImageMessage{MessageKind::step, "y", 1, 2}).dump(), R"({"kind":"step","text":"y","step":1,"total":2})");
}

}  // namespace
}  // namespace quorvant::deploy
