/*
 * Checks how a record is read out of a parsed JSON document and how its errors are worded and
 * placed. Text becomes a tree of nodes that remember where they end; a record opened on a node
 * then reads named fields, and an error stays in the record until the caller asks for it. The same
 * Point is read through a chain of readers and through value-returning calls, with the message
 * depending on where the record lives. The last tests check the document itself: its syntax
 * errors, repeated keys, node ends and order.
 */
#include "core/json_record.h"

#include <gtest/gtest.h>

namespace quorvant::core {
namespace {

struct Point {
  std::string name;
  std::uint32_t x;
  std::optional<std::int32_t> z;
  bool hidden;
  std::vector<std::string> tags;
};

// Opening fails at once when the node is not an object. Field errors do not break the chain; they
// are held in the record, so p must not be used before error() has been looked at.
std::expected<Point, std::string> read_point(const JsonDocument& doc, const JsonNode& node) {
  auto r = JsonRecord::open(doc, node, "struct Point");
  if (!r) return std::unexpected(r.error());
  Point p{};
  // Kept apart from p.tags so that a missing or null list can be told from a present one, then
  // turned into an empty vector.
  std::optional<std::vector<std::string>> tags;
  // The readers differ on null: `optional` takes it as absent, while `absent_or` lets the field be
  // missing but refuses null. A missing `hidden` reads as false.
  r->required("name", json_read::text, p.name)
      .required("x", json_read::u32, p.x)
      .optional("z", json_read::i32, p.z)
      .absent_or("hidden", json_read::boolean, p.hidden)
      .optional("tags", json_read::texts, tags);
  if (r->error()) return std::unexpected(*r->error());
  p.tags = tags.value_or(std::vector<std::string>{});
  return p;
}

// A syntax error and a field error come back through the same string, the first before any record
// is opened.
std::expected<Point, std::string> read(std::string_view text) {
  auto doc = JsonDocument::parse(text);
  if (!doc) return std::unexpected(doc.error());
  return read_point(*doc, doc->root());
}

TEST(JsonRecord, ReadsListedMembersAndSkipsOthers) {
  // `extra` is given twice and still passes, because repeats are refused only for the fields the
  // reader asks for; a second `name` is an error.
  auto p = read(R"({"extra": {"deep": [1, 2]}, "extra": null, "name": "a", "x": 7, "z": -3, "tags": ["t"]})");
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->name, "a");
  EXPECT_EQ(p->x, 7u);
  EXPECT_EQ(p->z, -3);
  EXPECT_FALSE(p->hidden);
  EXPECT_EQ(p->tags, std::vector<std::string>{"t"});
  auto null_optional = read(R"({"name": "a", "x": 0, "z": null, "tags": null})");
  ASSERT_TRUE(null_optional) << null_optional.error();
  EXPECT_FALSE(null_optional->z);
}

TEST(JsonRecord, ErrorsNameTheRecordAndThePlace) {
  struct Case {
    const char* text;
    const char* error;
  };
  // A place is the last character of what is at fault: the closing brace for a missing field, the
  // closing quote for a repeated key, the last digit for a number. In `{"name": "a"}` the brace is
  // column 13. A bad list element is placed at the element, not at the list. A number with a
  // fraction or exponent is floating point even when whole, so 1e3 is refused as `1000.0`.
  const Case cases[] = {
      {"{\"name\": \"a\"}", "missing field `x` in struct Point at line 1, column 13"},
      {"{\"name\": \"a\",\n \"x\": 1,\n \"name\": \"b\"}", "duplicate field `name` in struct Point at line 3, column 7"},
      {"{\"name\": null, \"x\": 1}",
       "invalid type: null, expected a string in field `name` of struct Point at line 1, column 13"},
      {"{\"name\": \"a\", \"x\": 22000.5}",
       "invalid type: floating point `22000.5`, expected u32 in field `x` of struct Point at line 1, column 26"},
      {"{\"name\": \"a\", \"x\": 1e3}",
       "invalid type: floating point `1000.0`, expected u32 in field `x` of struct Point at line 1, column 22"},
      {"{\"name\": \"a\", \"x\": -1}", "invalid value: integer `-1`, expected u32 in field `x` of struct Point at line 1, column 21"},
      {"{\"name\": \"a\", \"x\": 4294967296}",
       "invalid value: integer `4294967296`, expected u32 in field `x` of struct Point at line 1, column 29"},
      {"{\"name\": \"a\", \"x\": 1, \"z\": 2147483648}",
       "invalid value: integer `2147483648`, expected i32 in field `z` of struct Point at line 1, column 37"},
      {"{\"name\": \"a\", \"x\": 1, \"hidden\": null}",
       "invalid type: null, expected a boolean in field `hidden` of struct Point at line 1, column 36"},
      {"{\"name\": \"a\", \"x\": 1, \"tags\": [\"t\", 5]}",
       "invalid type: integer `5`, expected a string in field `tags` of struct Point at line 1, column 37"},
      {"[1, 2]", "invalid type: sequence, expected struct Point at line 1, column 6"},
  };
  for (const auto& c : cases) {
    auto p = read(c.text);
    ASSERT_FALSE(p) << c.text;
    EXPECT_EQ(p.error(), c.error) << c.text;
  }
  // The outermost values that still fit: 4294967295 is the u32 maximum and -2147483648 the i32
  // minimum. One more, or one beyond the i32 maximum, is refused above.
  EXPECT_TRUE(read("{\"name\": \"a\", \"x\": 4294967295, \"z\": -2147483648}"));
}

// The same record read where records are: in a file, at a path inside a value, as a command's
// argument (an object or an array of the fields in declaration order).
std::expected<Point, std::string> read_placed(RecordPlace place, std::string_view text) {
  // These two places report a line and column, so the document must come from text. The other two
  // are built from a Json value, which has no positions to report.
  bool in_text = place == RecordPlace::file || place == RecordPlace::text;
  auto doc = in_text ? JsonDocument::parse(text).value() : JsonDocument::of(Json::parse(text));
  // Empty at first because the ways of making a record differ: open() can fail at once, while
  // at_path() and argument() return a record and keep a wrong shape as its error.
  std::optional<JsonRecord> r;
  if (in_text) {
    auto opened = JsonRecord::open(doc, doc.root(), "struct Point", place);
    if (!opened) return std::unexpected(opened.error());
    r.emplace(std::move(*opened));
  } else if (place == RecordPlace::path) {
    r.emplace(JsonRecord::at_path(doc, doc.root(), "points[2]", "struct Point"));
  } else {
    // The names give the order in which array elements are matched to fields, so it must follow
    // the declaration of Point: in `["b", 9]`, 9 becomes `x`.
    r.emplace(JsonRecord::argument(doc, doc.root(), "struct Point", {"name", "x", "z", "hidden", "tags"}));
  }
  Point p{};
  // These calls return a value even after a failure, so reading goes on to the end and the result
  // counts only if error() is empty.
  p.name = r->text("name");
  p.x = r->u32("x");
  r->optional("z", json_read::i32, p.z);
  p.hidden = r->boolean_or("hidden", false);
  std::optional<std::vector<std::string>> tags;
  r->optional("tags", json_read::texts, tags);
  p.tags = tags.value_or(std::vector<std::string>{});
  if (r->error()) return std::unexpected(*r->error());
  return p;
}

TEST(JsonRecord, MessagesArePlacedByWhereTheRecordIs) {
  struct Case {
    const char* text;
    const char* file;  // "" : read
    const char* path;
    const char* argument;
    const char* bare;  // in a file whose messages name only the place
  };
  // Only an argument may be an array. It may stop once the required fields are given, so `["a",
  // 7]` is read, while one element is too few and six are too many for the five fields. A wrong
  // element type is reported in its own right: `[1, 2]` fails on the 1, not on its length.
  const Case cases[] = {
      {R"({"name": "a"})", "missing field `x` in struct Point at line 1, column 13", "points[2]: missing field `x`",
       "missing field `x`", "missing field `x` at line 1, column 13"},
      {R"({"name": "a", "x": -1})",
       "invalid value: integer `-1`, expected u32 in field `x` of struct Point at line 1, column 21",
       "points[2].x: invalid value: integer `-1`, expected u32", "invalid value: integer `-1`, expected u32",
       "invalid value: integer `-1`, expected u32 at line 1, column 21"},
      {R"({"name": "a", "x": 1, "tags": ["t", 5]})",
       "invalid type: integer `5`, expected a string in field `tags` of struct Point at line 1, column 37",
       "points[2].tags: invalid type: integer `5`, expected a string", "invalid type: integer `5`, expected a string",
       "invalid type: integer `5`, expected a string at line 1, column 37"},
      {R"({"x": 1, "hidden": null, "name": "a"})",
       "invalid type: null, expected a boolean in field `hidden` of struct Point at line 1, column 23",
       "points[2].hidden: invalid type: null, expected a boolean", "invalid type: null, expected a boolean",
       "invalid type: null, expected a boolean at line 1, column 23"},
      {R"(["a", 7])", "invalid type: sequence, expected struct Point at line 1, column 8",
       "points[2]: invalid type: sequence, expected struct Point", "",
       "invalid type: sequence, expected struct Point at line 1, column 8"},
      {R"([1, 2])", "invalid type: sequence, expected struct Point at line 1, column 6",
       "points[2]: invalid type: sequence, expected struct Point", "invalid type: integer `1`, expected a string",
       "invalid type: sequence, expected struct Point at line 1, column 6"},
      {R"(["a"])", "invalid type: sequence, expected struct Point at line 1, column 5",
       "points[2]: invalid type: sequence, expected struct Point",
       "invalid length 1, expected struct Point with 5 elements",
       "invalid type: sequence, expected struct Point at line 1, column 5"},
      {R"(["a", 7, null, false, [], 1])", "invalid type: sequence, expected struct Point at line 1, column 28",
       "points[2]: invalid type: sequence, expected struct Point",
       "invalid length 6, expected struct Point with 5 elements",
       "invalid type: sequence, expected struct Point at line 1, column 28"},
      {R"("text")", "invalid type: string \"text\", expected struct Point at line 1, column 6",
       "points[2]: invalid type: string \"text\", expected struct Point",
       "invalid type: string \"text\", expected struct Point",
       "invalid type: string \"text\", expected struct Point at line 1, column 6"},
      {R"({"name": "a", "x": 3, "other": [1, {"deep": true}]})", "", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The same text goes through each place in turn, so that a change to one wording cannot slip
    // past the others.
    for (auto [place, expected] : {std::pair{RecordPlace::file, c.file}, std::pair{RecordPlace::path, c.path},
                                   std::pair{RecordPlace::argument, c.argument}, std::pair{RecordPlace::text, c.bare}}) {
      SCOPED_TRACE(static_cast<int>(place));
      auto p = read_placed(place, c.text);
      if (*expected == '\0') {
        EXPECT_TRUE(p) << p.error();
      } else {
        ASSERT_FALSE(p);
        EXPECT_EQ(p.error(), expected);
      }
    }
  }
  // Each element has its own type and value, so fields matched in the wrong order would show.
  auto array = read_placed(RecordPlace::argument, R"(["b", 9, -4, true, ["t"]])");
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(array->name, "b");
  EXPECT_EQ(array->x, 9u);
  EXPECT_EQ(array->z, -4);
  EXPECT_TRUE(array->hidden);
}

TEST(JsonRecord, ValuesBuiltInTheProgramReadLikeParsedOnes) {
  // A value built in the program holds a non-negative integer in the signed form.
  auto doc = JsonDocument::of(Json{{"x", 5}, {"y", -1}, {"z", std::int64_t{1} << 32}});
  // With an empty path the message starts with the bare key, as in `y: invalid value`, with no dot
  // before it.
  auto r = JsonRecord::at_path(doc, doc.root(), "", "struct Point");
  EXPECT_EQ(r.u32("x"), 5u);
  EXPECT_EQ(r.i32("y"), -1);
  EXPECT_FALSE(r.error());
  for (const char* key : {"y", "z"}) {
    SCOPED_TRACE(key);
    // A new record for each key, since an error left by `y` would otherwise hide whether `z` fails
    // by itself.
    auto again = JsonRecord::at_path(doc, doc.root(), "", "struct Point");
    again.u32(key);
    ASSERT_TRUE(again.error());
    // The members keep the order they were written in, so `y` is child 1 and `z` is child 2. The
    // latter is 4294967296, one above the u32 maximum.
    EXPECT_EQ(*again.error(), std::string(key) + ": invalid value: integer `" +
                                  doc.root().children[key == std::string("y") ? 1 : 2].scalar.dump() + "`, expected u32");
  }
}

TEST(JsonDocument, SyntaxErrorsAndTrailingText) {
  auto trailing = JsonDocument::parse("{} x");
  ASSERT_FALSE(trailing);
  // The place is the first character that does not belong, here the `x`, and not the end of the
  // value.
  EXPECT_TRUE(trailing.error().ends_with(" at line 1, column 4")) << trailing.error();
  EXPECT_TRUE(JsonDocument::parse("{}\r\n\t "));
  // A byte order mark can only stand once at the very start; a second one is not JSON.
  EXPECT_FALSE(JsonDocument::parse("\xEF\xBB\xBF\xEF\xBB\xBF{}"));
  auto bad = JsonDocument::parse("{\n  \"a\": tru\n}");
  ASSERT_FALSE(bad);
  // Column 11 is the line break after `tru`, where the missing letter was expected.
  EXPECT_TRUE(bad.error().ends_with(" at line 2, column 11")) << bad.error();
}

TEST(JsonDocument, RepeatedKeysAreRefusedAtAnyDepthWhenAsked) {
  // The repeat sits three levels below the root, which shows that the check is not limited to the
  // outer object. Column 25 is the closing quote of the second `j`.
  const char* text = "{\"a\": 1,\n \"x\": {\"k\": [{\"j\": 1, \"j\": 2}]}}";
  auto refused = JsonDocument::parse(text, DuplicateKeys::reject);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "duplicate field `j` at line 2, column 25");
  EXPECT_TRUE(JsonDocument::parse(text));
  // The same key in sibling objects is no repeat.
  EXPECT_TRUE(JsonDocument::parse(R"([{"k": 1}, {"k": 2}, {"k": {"k": 3}}])", DuplicateKeys::reject));
}

// Every node of `node` (at `path`) ends where its own text ends, and each object has one name per
// child, ending just past that name's closing quote.
void expect_ends_in_place(std::string_view text, const JsonNode& node, const std::string& path) {
  SCOPED_TRACE(path);
  // `end` is one past the last character, so it is at least 1 and may equal the text length. Both
  // are asserted before the text is indexed with it.
  ASSERT_GT(node.end, 0u);
  ASSERT_LE(node.end, text.size());
  char last = text[node.end - 1];
  switch (node.type) {
    case Json::value_t::object: EXPECT_EQ(last, '}'); break;
    case Json::value_t::array: EXPECT_EQ(last, ']'); break;
    case Json::value_t::string: EXPECT_EQ(last, '"'); break;
    // Both `true` and `false` end in this letter.
    case Json::value_t::boolean: EXPECT_EQ(last, 'e'); break;
    case Json::value_t::null: EXPECT_EQ(last, 'l'); break;
    default: EXPECT_TRUE(last >= '0' && last <= '9') << last;
  }
  if (node.type == Json::value_t::object) {
    ASSERT_EQ(node.names.size(), node.children.size());
    // The 2 is for the quotes. This works only for keys written without escapes, since an escaped
    // key takes more characters in the text than in `key`.
    for (const auto& name : node.names) EXPECT_EQ(text.substr(name.end - name.key.size() - 2, name.key.size() + 2), "\"" + name.key + "\"");
  } else {
    EXPECT_TRUE(node.names.empty());
  }
  // The child's index is added to the path, so a failure deep in the tree tells which node it was.
  for (size_t i = 0; i < node.children.size(); ++i) expect_ends_in_place(text, node.children[i], path + "/" + std::to_string(i));
}

TEST(JsonDocument, NestedValuesKeepTheirShapeOrderAndPlaces) {
  const char* cases[] = {
      "7",
      "[]",
      "{}",
      R"([[], {}, [[[]]], {"a": {}}])",
      R"({"a": [1, {"b": [true, null, "x"], "c": {}}, [2.5e3, -4]], "d": "e", "f": [[{"g": [0]}]], "h": false})",
      R"([{"id": "t1", "checks": [{"op": "set", "k": "K"}, {"op": "delv"}], "compat": {"w10": "yes"}},
          {"id": "t2", "checks": [], "compat": {"w10": "no", "w11": "partial"}}, 3])",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    auto doc = JsonDocument::parse(text);
    ASSERT_TRUE(doc) << doc.error();
    // Json::parse serves as the independent reference for shape and values; the walk after it
    // checks the places, which the comparison cannot see.
    EXPECT_EQ(doc->root().to_json(), Json::parse(text));
    expect_ends_in_place(text, doc->root(), "");
  }
}

TEST(JsonDocument, AnyValueKeepsLastOfRepeatedKeysInPlace) {
  // `k` stays ahead of `j` but takes the value 2. parse_json_strict with keep_last instead moves a
  // repeated key to the end.
  auto doc = JsonDocument::parse(R"({"b": 1, "a": {"k": 1, "j": [null, 2.5, "s"], "k": 2}})");
  ASSERT_TRUE(doc);
  EXPECT_EQ(to_compact(doc->root().to_json()), R"({"b":1,"a":{"k":2,"j":[null,2.5,"s"]}})");
}

}  // namespace
}  // namespace quorvant::core
