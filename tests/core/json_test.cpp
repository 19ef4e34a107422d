/*
 * Checks the readers that turn text into a Json value and the functions that write it back
 * compactly or with sorted keys. parse_json_strict gets most of the attention: it refuses repeated
 * keys unless told to keep the last, limits nesting, and puts the caller's label and a line and
 * column into its errors. The document and wire readers are run over the same texts where they
 * must agree, on NUL bytes, depth and very large objects. Helpers build those large texts and
 * compare the members one by one.
 */
#include "core/json.h"

#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "core/json_document.h"
#include "core/json_wire.h"

namespace quorvant::core {
namespace {

TEST(ParseJsonStrict, ReadsDocumentAndKeepsKeyOrder) {
  // The leading three bytes are a UTF-8 byte order mark, which is skipped. `b` must stay before
  // `a`, so the keys are not sorted on reading.
  auto v = parse_json_strict("\xEF\xBB\xBF{\"b\": 1, \"a\": [true, null, \"x\"]}", "f.json");
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ(to_compact(*v), R"({"b":1,"a":[true,null,"x"]})");
}

TEST(ParseJsonStrict, RejectsDuplicateKeyWithPosition) {
  auto v = parse_json_strict("{\n  \"a\": 1,\n  \"a\": 2\n}", "cfg.json");
  ASSERT_FALSE(v);
  // The column is that of the repeated key's closing quote.
  EXPECT_EQ(v.error(), "cfg.json: duplicate field `a` at line 3, column 5");
}

TEST(ParseJsonStrict, DuplicateInNestedObjectIsFoundToo) {
  auto v = parse_json_strict(R"({"x": {"k": 1, "k": 2}})", "n.json");
  ASSERT_FALSE(v);
  EXPECT_NE(v.error().find("duplicate field `k`"), std::string::npos);
}

TEST(ParseJsonStrict, SameKeyInSiblingObjectsIsFine) {
  EXPECT_TRUE(parse_json_strict(R"([{"k": 1}, {"k": 2}])", "s.json"));
}

TEST(ParseJsonStrict, KeepLastWhenAsked) {
  auto v = parse_json_strict(R"({"a": 1, "b": 2, "a": 3})", "p.json", {DuplicateKeys::keep_last});
  ASSERT_TRUE(v);
  EXPECT_EQ((*v)["a"], 3);
}

TEST(ParseJsonStrict, KeepLastReportsWhereKeysRepeated) {
  // Each entry holds a JSON pointer to the object with the repeat, empty for the root, and the key
  // as it reads. `k~/` is therefore unescaped in `key`; escaping is only for pointer segments.
  std::vector<RepeatedKey> repeated;
  auto v = parse_json_strict(R"({"a": 1, "a": 2, "l": [{"k~/": 1, "k~/": 2}], "o": {"x": {"y": 0, "y": 1}}})", "r.json",
                             {DuplicateKeys::keep_last, &repeated});
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ(to_compact(*v), R"({"a":2,"l":[{"k~/":2}],"o":{"x":{"y":1}}})");
  ASSERT_EQ(repeated.size(), 3u);
  EXPECT_EQ(repeated[0].object, "");
  EXPECT_EQ(repeated[0].key, "a");
  EXPECT_EQ(repeated[1].object, "/l/0");
  EXPECT_EQ(repeated[1].key, "k~/");
  EXPECT_EQ(repeated[2].object, "/o/x");
  // The tilde has to be escaped before the slash, or the tilde in `~1` would be escaped a second
  // time.
  EXPECT_EQ(json_pointer_segment("a~b/c"), "a~0b~1c");
}

TEST(ParseJsonStrict, SyntaxErrorCarriesLineAndColumn) {
  struct Case {
    const char* text;
    size_t line, column;
  };
  for (const Case& c : {Case{"{\n  \"a\": tru\n}", 2, 11}, Case{"[1,\n2,\n", 3, 1}, Case{"", 1, 1}}) {
    auto v = parse_json_strict(c.text, "bad.json");
    ASSERT_FALSE(v) << c.text;
    std::string tail = " at line " + std::to_string(c.line) + ", column " + std::to_string(c.column);
    EXPECT_TRUE(v.error().starts_with("bad.json: ")) << v.error();
    EXPECT_TRUE(v.error().ends_with(tail)) << v.error() << " expected" << tail;
  }
}

TEST(ParseJsonStrict, TrailingGarbageIsAnError) { EXPECT_FALSE(parse_json_strict("{} x", "t.json")); }

using namespace std::string_literals;

// A NUL byte ends nothing: each reader sees every byte it is given, and a NUL anywhere (after the
// value, before it, inside it) makes the text not JSON, placed at the NUL.
TEST(ParseJsonStrict, ANulByteAnywhereMakesTheTextNotJson) {
  struct Case {
    std::string text;
    size_t line, column;
  };
  // The `s` suffix keeps the length of the literal, without which the text would end at the NUL.
  // In the first case the value takes ten characters, so the NUL is column 11.
  const Case cases[] = {
      {"{\"tick\":1}\0x"s, 1, 11},
      {"[1]\0[2]"s, 1, 4},
      {"[\"English\"]\0junk"s, 1, 12},
      {"{\"a\":1}\0"s, 1, 8},
      {"1 \n \0 "s, 2, 2},
      {"\0{}"s, 1, 1},
      {"[1,\0 2]"s, 1, 4},
      {"{\"a\":\"x\0y\"}"s, 1, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    std::string at = " at line " + std::to_string(c.line) + ", column " + std::to_string(c.column);
    auto strict = parse_json_strict(c.text, "t");
    ASSERT_FALSE(strict) << to_compact(*strict);
    EXPECT_TRUE(strict.error().ends_with(at)) << strict.error();
    auto document = JsonDocument::parse(c.text);
    ASSERT_FALSE(document);
    EXPECT_TRUE(document.error().ends_with(at)) << document.error();
    // A depth of 0 sets no limit here; otherwise `[1]` would be refused at its bracket and not at
    // the NUL in column 4.
    auto wire = parse_json_wire(c.text, 0);
    ASSERT_FALSE(wire);
    EXPECT_TRUE(wire.error().ends_with(at)) << wire.error();
  }
  // An escaped NUL is a character like any other.
  auto escaped = parse_json_strict("[\"a\\u0000b\"] \n", "t");
  ASSERT_TRUE(escaped) << escaped.error();
  EXPECT_EQ((*escaped)[0].get<std::string>(), "a\0b"s);
}

TEST(ParseJsonStrict, DepthLimitCountsArraysAndObjectsAlike) {
  // Levels alternate, starting with an array, so depth 2 gives `[{"k":1}]`. The closing loop runs
  // backwards to match each bracket with its own kind.
  auto nested = [](int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += i % 2 ? "{\"k\":" : "[";
    text += "1";
    for (int i = depth - 1; i >= 0; --i) text += i % 2 ? "}" : "]";
    return text;
  };
  JsonReadOptions options;
  options.max_depth = 4;
  EXPECT_TRUE(parse_json_strict(nested(4), "d", options));
  auto deep = parse_json_strict(nested(5), "d", options);
  ASSERT_FALSE(deep);
  EXPECT_TRUE(deep.error().starts_with("d: recursion limit exceeded at line 1")) << deep.error();
  // Brackets inside strings are text, not nesting.
  EXPECT_TRUE(parse_json_strict(R"(["[[[[[[", {"{{{{": "]]]]"}])", "d", options));
  // Outside JSON is read with a limit of 64 unless a reader asks otherwise.
  EXPECT_TRUE(parse_json_strict(nested(64), "d"));
  EXPECT_TRUE(parse_json_strict(nested(65), "d").error().starts_with("d: recursion limit exceeded")) << nested(65);
  // Zero switches the limit off, so even 5000 levels are read.
  options.max_depth = 0;
  EXPECT_TRUE(parse_json_strict(nested(5000), "d", options));
}

TEST(ParseJsonStrict, DeepTextIsRefusedWithoutRecursionOrQuadraticWork) {
  // Some 200 KB of brackets, with repeated keys collected: their places cost nothing per level.
  std::string text;
  // Nothing is ever closed, so the text is also incomplete; the depth error must come first. Each
  // level takes five characters, so 64 levels fill 320 columns and the bracket of the 65th is
  // column 321.
  for (int i = 0; i < 100000; ++i) text += "{\"k\":";
  std::vector<RepeatedKey> repeated;
  auto deep = parse_json_strict(text, "deep", {DuplicateKeys::keep_last, &repeated});
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error(), "deep: recursion limit exceeded at line 1, column 321");
  auto document = JsonDocument::parse(text);
  ASSERT_FALSE(document);
  EXPECT_EQ(document.error(), "recursion limit exceeded at line 1, column 321");
}

// An object of 100,000 keys, in an order that is not sorted, each key's value its place; with a
// repeat of key `repeat` added at the end when given.
constexpr size_t MANY_KEYS = 100000;
// 7919 shares no factor with 100000, so the products modulo 100000 are all different and no key
// repeats by accident. Places 0, 1 and 13 give k0, k7919 and k2947.
std::string many_key(size_t place) { return "k" + std::to_string(place * 7919 % MANY_KEYS); }
std::string many_keys_text(std::optional<size_t> repeat) {
  std::string text = "{";
  for (size_t i = 0; i < MANY_KEYS; ++i) text += "\"" + many_key(i) + "\":" + std::to_string(i) + ",";
  if (repeat) text += "\"" + many_key(*repeat) + "\":-1,";
  // Overwrites the comma left by the last member, which works with or without the repeat.
  text.back() = '}';
  return text;
}

// The members of `object` in order: the keys of `places`, each with its place as its value
// (-1 for `last_value_of`).
void expect_members(const Json& object, const std::vector<size_t>& places, std::optional<size_t> last_value_of) {
  ASSERT_TRUE(object.is_object());
  // Checked before the loop, which indexes `places` by member and would run past its end if the
  // object were larger.
  ASSERT_EQ(object.size(), places.size());
  size_t i = 0;
  for (auto it = object.begin(); it != object.end(); ++it, ++i) {
    ASSERT_EQ(it.key(), many_key(places[i])) << "member " << i;
    // An empty `last_value_of` equals no place, so each member is then expected to hold its own
    // place.
    Json value = last_value_of == places[i] ? Json(-1) : Json(places[i]);
    ASSERT_EQ(it.value(), value) << "member " << i;
  }
}

TEST(JsonReaders, ManyKeysKeepTheirOrderAndARepeatIsFoundWherever) {
  std::vector<size_t> in_order(MANY_KEYS);
  for (size_t i = 0; i < MANY_KEYS; ++i) in_order[i] = i;
  {
    SCOPED_TRACE("no repeat");
    const std::string text = many_keys_text(std::nullopt);
    expect_members(parse_json_strict(text, "t").value(), in_order, std::nullopt);
    expect_members(parse_json_strict(text, "t", {DuplicateKeys::keep_last}).value(), in_order, std::nullopt);
    expect_members(JsonDocument::parse(text, DuplicateKeys::reject).value().root().to_json(), in_order, std::nullopt);
    expect_members(parse_json_wire(text, MAX_JSON_DEPTH).value(), in_order, std::nullopt);
  }
  // The last key repeats the first, one in the middle or the one just before it.
  for (size_t repeat : {size_t{0}, MANY_KEYS / 2, MANY_KEYS - 1}) {
    SCOPED_TRACE(repeat);
    const std::string text = many_keys_text(repeat);
    // The key is looked for with its backquotes, so that k1 could not pass for k10.
    const std::string refused = "duplicate field `" + many_key(repeat) + "`";
    auto strict = parse_json_strict(text, "t");
    ASSERT_FALSE(strict);
    EXPECT_NE(strict.error().find(refused), std::string::npos) << strict.error();
    auto document = JsonDocument::parse(text, DuplicateKeys::reject);
    ASSERT_FALSE(document);
    EXPECT_NE(document.error().find(refused), std::string::npos) << document.error();
    // Kept last: the last value, in the last place; the document keeps it in the first place.
    std::vector<size_t> moved = in_order;
    // For the last place this erases and re-adds the same entry, so the order is unchanged and
    // only the value -1 tells that the repeat won.
    moved.erase(moved.begin() + static_cast<std::ptrdiff_t>(repeat));
    moved.push_back(repeat);
    std::vector<RepeatedKey> repeated;
    expect_members(parse_json_strict(text, "t", {DuplicateKeys::keep_last, &repeated}).value(), moved, repeat);
    ASSERT_EQ(repeated.size(), 1u);
    EXPECT_EQ(repeated[0].key, many_key(repeat));
    expect_members(parse_json_wire(text, MAX_JSON_DEPTH).value(), moved, repeat);
    expect_members(JsonDocument::parse(text).value().root().to_json(), in_order, repeat);
  }
}

TEST(ToCompactSorted, SortsKeysByBytesAtEveryLevel) {
  Json v = Json::object();
  v["b"] = 1;
  // By bytes, `Z` is 0x5A, `z` is 0x7A and the accented letter starts with 0xC3, so it sorts last.
  // Objects inside an array are sorted too.
  v["a"] = Json::array({Json{{"z", 1}, {"Z", 2}, {"\u00e9", 3}}});
  v["B"] = "x\"y";
  auto text = to_compact_sorted(v);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "{\"B\":\"x\\\"y\",\"a\":[{\"Z\":2,\"z\":1,\"\u00e9\":3}],\"b\":1}");
  EXPECT_EQ(*to_compact_sorted(Json("")), "\"\"");
}

TEST(WithSortedKeys, ReordersEveryObjectAndKeepsValuesAsTheyAre) {
  Json v = parse_json_strict(R"({"b": {"y": [1, 2.0, {"d": null, "c": true}], "x": {}}, "a": [], "é": 1, "Z": ""})",
                             "t")
               .value();
  Json sorted = with_sorted_keys(v);
  // Only keys move: array elements keep their order, and 2.0 stays a floating-point number and
  // does not become 2.
  EXPECT_EQ(to_compact(sorted), R"({"Z":"","a":[],"b":{"x":{},"y":[1,2.0,{"c":true,"d":null}]},"é":1})");
  EXPECT_EQ(with_sorted_keys(Json(5)), Json(5));
}

TEST(ToCompactSorted, InvalidUtf8IsAnError) {
  // The byte 0xFF cannot occur in UTF-8. The failure comes back as an error value, not as an
  // exception.
  auto text = to_compact_sorted(Json{{"k", std::string("\xff")}});
  ASSERT_FALSE(text);
  EXPECT_NE(text.error().find("UTF-8"), std::string::npos) << text.error();
}

TEST(PositionOf, CountsLinesAndBytes) {
  auto p = position_of("ab\ncd", 4);
  EXPECT_EQ(p.line, 2u);
  EXPECT_EQ(p.column, 2u);
}

}  // namespace
}  // namespace quorvant::core

namespace quorvant::core {
namespace {

TEST(ParseJsonStrict, EmptyLabelLeavesOnlyTheMessage) {
  auto parsed = parse_json_strict("{\"a\":1,\"a\":2}", "");
  ASSERT_FALSE(parsed);
  // With no label the colon and space that would follow it are left out as well.
  EXPECT_TRUE(parsed.error().starts_with("duplicate field `a` at line 1")) << parsed.error();
}

}  // namespace
}  // namespace quorvant::core
