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

std::expected<Point, std::string> read_point(const JsonDocument& doc, const JsonNode& node) {
  auto r = JsonRecord::open(doc, node, "struct Point");
  if (!r) return std::unexpected(r.error());
  Point p{};
  std::optional<std::vector<std::string>> tags;
  r->required("name", json_read::text, p.name)
      .required("x", json_read::u32, p.x)
      .optional("z", json_read::i32, p.z)
      .absent_or("hidden", json_read::boolean, p.hidden)
      .optional("tags", json_read::texts, tags);
  if (r->error()) return std::unexpected(*r->error());
  p.tags = tags.value_or(std::vector<std::string>{});
  return p;
}

std::expected<Point, std::string> read(std::string_view text) {
  auto doc = JsonDocument::parse(text);
  if (!doc) return std::unexpected(doc.error());
  return read_point(*doc, doc->root());
}

TEST(JsonRecord, ReadsListedMembersAndSkipsOthers) {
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
  EXPECT_TRUE(read("{\"name\": \"a\", \"x\": 4294967295, \"z\": -2147483648}"));
}

TEST(JsonDocument, SyntaxErrorsAndTrailingText) {
  auto trailing = JsonDocument::parse("{} x");
  ASSERT_FALSE(trailing);
  EXPECT_TRUE(trailing.error().ends_with(" at line 1, column 4")) << trailing.error();
  EXPECT_TRUE(JsonDocument::parse("{}\r\n\t "));
  EXPECT_FALSE(JsonDocument::parse("\xEF\xBB\xBF\xEF\xBB\xBF{}"));
  auto bad = JsonDocument::parse("{\n  \"a\": tru\n}");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().ends_with(" at line 2, column 11")) << bad.error();
}

TEST(JsonDocument, AnyValueKeepsLastOfRepeatedKeysInPlace) {
  auto doc = JsonDocument::parse(R"({"b": 1, "a": {"k": 1, "j": [null, 2.5, "s"], "k": 2}})");
  ASSERT_TRUE(doc);
  EXPECT_EQ(to_compact(doc->root().to_json()), R"({"b":1,"a":{"k":2,"j":[null,2.5,"s"]}})");
}

}  // namespace
}  // namespace quorvant::core
