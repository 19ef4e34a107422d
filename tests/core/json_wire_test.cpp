/*
 * Compares parse_json_wire with the general strict reader, and the two appending sorted writers
 * with to_compact_sorted and the JSON library's own dump. The same input goes through both sides
 * and the results must agree, so few expected texts are spelled out here. Where the reference is a
 * reader, it runs first, so a case it handles differently fails before the wire reader is judged.
 * Some writer tests also feed the written text back through parse_json_wire, which ties both
 * halves together.
 */
#include "core/json_wire.h"

#include <gtest/gtest.h>

#include "core/json.h"

namespace quorvant::core {
namespace {

// The general reader as peers used it: repeated keys keep their last value, 64 levels at most.
std::expected<Json, std::string> reference_parse(std::string_view text) {
  // Both settings must match what the tests ask of parse_json_wire: a repeated key takes its last
  // value, and 64 is the limit they pass there. With another duplicate rule the cases that repeat
  // "a" or "k" would stop agreeing.
  JsonReadOptions options;
  options.duplicates = DuplicateKeys::keep_last;
  options.max_depth = 64;
  return parse_json_strict(text, "", options);
}

TEST(ParseJsonWire, GivesWhatTheGeneralReaderGivesForEveryKindOfValue) {
  // The integers sit on the edges of 64 bits: 18446744073709551615 is the largest unsigned value
  // and -9223372036854775808 the smallest signed one, and each is followed by its neighbour that
  // no longer fits. 1e-400 is too small for a double yet is accepted, unlike 1e400 in the refusal
  // test. The long object repeats k3 and k16 after many other keys, so a duplicate must be found
  // in a large object as well as in a small one.
  const std::string cases[] = {
      "{}", "[]", "0", "-0", "7", "-7", "18446744073709551615", "18446744073709551616", "-9223372036854775808",
      "-9223372036854775809", "1.5", "-0.0", "1e3", "1E-3", "2.5e+10", "4.9e-324", "1e-400", "true", "false", "null",
      "\"\"", R"("a\"b\\c\/d\b\f\n\r\t")", R"("\u0000\u001f\u00e9\u20AC\ud83d\ude00")", "\"Привет, мир 😀\"",
      "\xEF\xBB\xBF{\"a\":1}", " \t\r\n{ \"b\" : [ 1 , 2 ] , \"a\" : { } } \n",
      R"({"a":1,"b":2,"a":3})", R"({"x":{"k":1,"k":{"z":2}},"k":[{"k":1,"k":2}]})",
      R"({"k0":0,"k1":1,"k2":2,"k3":3,"k4":4,"k5":5,"k6":6,"k7":7,"k8":8,"k9":9,"k10":10,"k11":11,"k12":12,"k13":13,"k14":14,"k15":15,"k16":16,"k3":"again","k17":17,"k16":"again"})",
      R"([[[[]]],{"a":[{"b":null}]}])"};
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    auto expected = reference_parse(text);
    ASSERT_TRUE(expected) << expected.error();
    auto got = parse_json_wire(text, 64);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(to_compact(*got), to_compact(*expected));
    // Equal text does not prove equal type: 7 prints the same whether it is held as a signed or an
    // unsigned integer.
    EXPECT_EQ(got->type(), expected->type());
  }
}

TEST(ParseJsonWire, RefusesWhatTheGeneralReaderRefuses) {
  const std::string cases[] = {
      "", " ", "{", "[1,]", "[1 2]", "{\"a\" 1}", "{\"a\":1,}", "{a:1}", "{\"a\":}", "01", "-", "1.", ".5", "1e",
      "+1", "1e400", "-1e400", "tru", "nul", "True", "\"abc", "\"a\nb\"", "\"\\x\"", "\"\\u12\"", "\"\\ud83d\"",
      "\"\\ude00\"", "\"\\ud83d\\u0041\"", "\"\xff\"", "\"\xc0\xaf\"", "\"\xed\xa0\x80\"", "\"\xf4\x90\x80\x80\"",
      "{} {}", "[1] x", "{\"a\":1}}", "\"a\"\"b\""};
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    ASSERT_FALSE(reference_parse(text));
    auto got = parse_json_wire(text, 64);
    ASSERT_FALSE(got) << to_compact(*got);
    // Only the presence of a position is checked, so the two readers may word the same refusal
    // differently.
    EXPECT_NE(got.error().find(" at line "), std::string::npos) << got.error();
  }
}

TEST(ParseJsonWire, PlacesTheErrorAndLimitsNesting) {
  auto bad = parse_json_wire("{\n  \"a\": [1,\n  x]}", 64);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "invalid value at line 3, column 3");

  // Builds arrays inside one another, so nested(2) is "[[]]". A limit of 64 accepts 64 levels and
  // refuses 65, while a limit of 0 lets even 500 through.
  auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(parse_json_wire(nested(64), 64));
  auto deep = parse_json_wire(nested(65), 64);
  ASSERT_FALSE(deep);
  EXPECT_NE(deep.error().find("recursion limit exceeded"), std::string::npos);
  EXPECT_TRUE(parse_json_wire(nested(500), 0));
}

TEST(AppendCompactSorted, WritesWhatToCompactSortedWrites) {
  Json nested = Json::object();
  nested["zeta"] = Json::array({1, -2, 3.25, 1e300, 0.1, nullptr, true, Json::object()});
  nested["Alpha"] = "контроль \x01\x1f\x7f \"quoted\" back\\slash \b\f\n\r\t / 😀";
  // The keys go in unsorted and include an empty one, so the writer has to reorder this inner
  // object as well. The smallest 64-bit integer is written as a subtraction because its digits
  // without the sign do not fit a long long.
  nested["é"] = Json::object({{"b", Json::array()}, {"a", 18446744073709551615ull}, {"", -9223372036854775807ll - 1}});
  nested["a"] = 2.0;
  const Json cases[] = {nested, Json::array({nested, nested}), Json("x"), Json(nullptr), Json(0.5), Json::object()};
  for (const Json& value : cases) {
    SCOPED_TRACE(to_compact(value));
    // Text already in the output must survive, since the writer appends. "kept|" is five bytes,
    // which is why substr(5) below gives the JSON alone.
    std::string out = "kept|";
    ASSERT_TRUE(append_compact_sorted(value, out));
    EXPECT_EQ(out, "kept|" + to_compact_sorted(value).value());
    EXPECT_EQ(to_compact(parse_json_wire(out.substr(5), 64).value()), to_compact(with_sorted_keys(value)));
  }
}

// The indented form is the library's own for the same value with its objects sorted, at any
// depth and with empty containers, so documents read the same as before.
TEST(AppendPrettySorted, WritesWhatTheLibrarysSortedWriterIndents) {
  Json nested = Json::object();
  nested["zeta"] = Json::array({1, -2, 3.25, 1e300, 0.1, nullptr, true, Json::object(), Json::array()});
  nested["Alpha"] = "контроль \x01\x1f\x7f \"quoted\" back\\slash \b\f\n\r\t / 😀";
  nested["é"] = Json::object({{"b", Json::array({Json::array({Json::object({{"y", 1}, {"x", 2}})})})}, {"a", -0.0}});
  const Json cases[] = {nested, Json::array({nested, Json::array(), nested}), Json("x"), Json(nullptr), Json::object(), Json::array()};
  // An indent of 0 is not the compact form: the library still breaks lines and only leaves out the
  // leading spaces.
  for (int indent : {0, 2, 4}) {
    for (const Json& value : cases) {
      SCOPED_TRACE(to_compact(value) + " by " + std::to_string(indent));
      std::string out = "kept|";
      ASSERT_TRUE(append_pretty_sorted(value, indent, out));
      // Converting to nlohmann::json sorts the keys at each level, because that type keeps objects
      // in a std::map. The order is by bytes: Alpha, zeta, é.
      EXPECT_EQ(out, "kept|" + nlohmann::json(value).dump(indent));
    }
  }
  std::string out;
  // The bad string comes after a good one inside an array, yet the error must equal the one for
  // the bare string, so its text cannot depend on the place in the document.
  auto written = append_pretty_sorted(Json::object({{"a", Json::array({"ok", "bad \xff"})}}), 2, out);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), to_compact_sorted(Json("bad \xff")).error());
}

// Long strings are scanned many bytes at a time: a byte that must be escaped, or that starts a
// multi-byte character, is found wherever it stands in a run and whatever the run's length.
TEST(AppendCompactSorted, FindsEverySpecialByteInLongRuns) {
  const std::string specials[] = {"\"", "\\", "\x01", "\x1f", "\n", "\x7f", "\xc3\xa9", "\xf0\x9f\x98\x80"};
  for (const std::string& special : specials) {
    // Lengths lie on and beside 16, 32, 64 and 128, where a scan in blocks passes from whole
    // blocks to a remainder. With length 16 and at 15 the text is fifteen a, the special
    // character, then one b.
    for (size_t length : {1, 15, 16, 17, 31, 32, 33, 63, 64, 65, 100, 127, 128, 129, 200}) {
      for (size_t at = 0; at < length; ++at) {
        std::string text = std::string(at, 'a') + special + std::string(length - at, 'b');
        SCOPED_TRACE(to_compact(Json(text)) + " at " + std::to_string(at));
        std::string out;
        ASSERT_TRUE(append_compact_sorted(Json(text), out));
        ASSERT_EQ(out, to_compact_sorted(Json(text)).value());
        auto back = parse_json_wire(out, 64);
        ASSERT_TRUE(back) << back.error();
        ASSERT_EQ(back->get<std::string>(), text);
      }
    }
  }
}

TEST(AppendCompactSorted, InvalidUtf8FailsWithTheWritersText) {
  // The broken bytes stand in a bare string, in an object key and in a value two levels down, so
  // keys must be checked as well as values.
  const Json cases[] = {Json("ok \xff"), Json::object({{"k\xc3", 1}}), Json::array({"a", Json::object({{"b", "\xed\xa0\x80"}})})};
  for (const Json& value : cases) {
    std::string out;
    auto written = append_compact_sorted(value, out);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), to_compact_sorted(value).error());
  }
}

}  // namespace
}  // namespace quorvant::core
