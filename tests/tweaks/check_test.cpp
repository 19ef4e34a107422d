/*
 * Decodes single check records from JSON text and looks at the result from three sides: the JSON
 * written back by check_to_json, the untouched data of a `set` record, and the exact error
 * messages. The tests go through decode, which parses the text and hands its root to read_check.
 * Both parse errors and record errors come back as the error string of the same std::expected.
 */
#include "tweaks/check.h"

#include <gtest/gtest.h>

namespace quorvant::tweaks {
namespace {

// The parsed document is destroyed on return, so the callers use the Check after its source is
// gone.
std::expected<Check, std::string> decode(std::string_view text) {
  auto doc = core::JsonDocument::parse(text);
  if (!doc) return std::unexpected(doc.error());
  return read_check(*doc, doc->root());
}

TEST(CheckRecord, EveryKindRoundTripsWithOpFirst) {
  // Pairs of input and expected output. Members may arrive in any order, even with `op` last, but
  // are written in a fixed order per kind. A member the kind does not have, such as the `note` of
  // the last pair, is dropped.
  const char* cases[][2] = {
      {R"({"h":"HKCU","k":"Software\\X","v":"","t":"dword","d":1,"op":"set"})",
       R"({"op":"set","h":"HKCU","k":"Software\\X","v":"","t":"dword","d":1})"},
      {R"({"op":"delv","v":"V","k":"K","h":"HKLM"})", R"({"op":"delv","h":"HKLM","k":"K","v":"V"})"},
      {R"({"op":"delk","h":"HKCR","k":"K"})", R"({"op":"delk","h":"HKCR","k":"K"})"},
      {R"({"start":4,"name":"DiagTrack","op":"svc"})", R"({"op":"svc","name":"DiagTrack","start":4})"},
      {R"({"op":"task","path":"\\Microsoft\\Windows\\X\\Y","enabled":false})",
       R"({"op":"task","path":"\\Microsoft\\Windows\\X\\Y","enabled":false})"},
      {R"({"op":"appx","names":["Microsoft.BingNews","Microsoft.BingWeather"],"present":false})",
       R"({"op":"appx","names":["Microsoft.BingNews","Microsoft.BingWeather"],"present":false})"},
      {R"({"op":"feature","names":[],"enabled":true})", R"({"op":"feature","names":[],"enabled":true})"},
      {R"({"op":"cap","like":["Browser.InternetExplorer*"],"present":false,"note":"dropped"})",
       R"({"op":"cap","like":["Browser.InternetExplorer*"],"present":false})"},
  };
  for (const auto& c : cases) {
    auto check = decode(c[0]);
    ASSERT_TRUE(check) << c[0] << ": " << check.error();
    EXPECT_EQ(core::to_compact(check_to_json(*check)), c[1]);
  }
  EXPECT_EQ(check_op(decode(R"({"op":"feature","names":["A"],"enabled":false})").value()), "feature");
}

TEST(CheckRecord, DataOfSetIsAnyJsonKeptAsWritten) {
  // The type stays multi_sz throughout, so decoding does not hold the data against it: null, an
  // object and a number are taken as well. The inputs are already in compact form, which lets the
  // output be compared with them directly.
  for (const char* d : {"null", R"({"a":[1,"x"]})", "[\"a\",\"\"]", "-1", "\"01000000\""}) {
    std::string text = std::string(R"({"op":"set","h":"HKLM","k":"K","v":"V","t":"multi_sz","d":)") + d + "}";
    auto check = decode(text);
    ASSERT_TRUE(check) << text;
    EXPECT_EQ(core::to_compact(std::get<Check::Set>(check->kind).d), d);
  }
}

TEST(CheckRecord, DecodingErrorsNameTheRecord) {
  struct Case {
    const char* text;
    const char* error;
  };
  // The column is that of the last character read when the fault is noticed. In {"op":5} the
  // number is at column 7; a duplicate key is reported at its closing quote, before its value; a
  // missing field only at the closing brace, since it could still have come until then. Op names
  // are case-sensitive, and 4294967296 is one above the largest u32.
  const Case cases[] = {
      {R"({"h":"HKLM","k":"K"})", "missing field `op` in internally tagged enum Check at line 1, column 20"},
      {R"({"op":"Set","h":"HKLM"})",
       "unknown variant `Set`, expected one of `set`, `delv`, `delk`, `svc`, `task`, `appx`, `feature`, `cap` "
       "in internally tagged enum Check at line 1, column 11"},
      {R"({"op":5})",
       "invalid type: integer `5`, expected variant identifier in field `op` of internally tagged enum Check at line 1, column 7"},
      {R"({"op":"delk","op":"delk","h":"HKLM","k":"K"})",
       "duplicate field `op` in internally tagged enum Check at line 1, column 17"},
      {R"({"op":"set","h":"HKLM","k":"K","v":"V","d":1})",
       "missing field `t` in struct variant Check::Set at line 1, column 45"},
      {R"({"op":"delv","h":"HKLM","k":"K","v":"V","k":"L"})",
       "duplicate field `k` in struct variant Check::Delv at line 1, column 43"},
      {R"({"op":"svc","name":"X","start":-1})",
       "invalid value: integer `-1`, expected u32 in field `start` of struct variant Check::Svc at line 1, column 33"},
      {R"({"op":"svc","name":"X","start":4294967296})",
       "invalid value: integer `4294967296`, expected u32 in field `start` of struct variant Check::Svc at line 1, column 41"},
      {R"({"op":"task","path":"\\X","enabled":"yes"})",
       "invalid type: string \"yes\", expected a boolean in field `enabled` of struct variant Check::Task at line 1, column 41"},
      {R"({"op":"appx","names":"Microsoft.BingNews","present":true})",
       "invalid type: string \"Microsoft.BingNews\", expected a sequence in field `names` of struct variant Check::Appx at line 1, column 41"},
      {R"(["set"])", "invalid type: sequence, expected internally tagged enum Check at line 1, column 7"},
  };
  for (const auto& c : cases) {
    auto check = decode(c.text);
    ASSERT_FALSE(check) << c.text;
    // The whole message is compared, so a change in wording or position counts as a failure.
    EXPECT_EQ(check.error(), c.error);
  }
  // The same record as in the two `start` range cases, now with a value that fits.
  EXPECT_TRUE(decode(R"({"op":"svc","name":"X","start":4})"));
}

}  // namespace
}  // namespace quorvant::tweaks
