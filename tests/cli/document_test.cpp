/*
 * Pins the way from a mode's result to the text that is written out. document_of makes a document
 * of the result, and render_document turns a document into text without a final line break. Texts
 * are compared whole, so a change in order, indent or number form fails here.
 */
#include "cli/document.h"

#include <gtest/gtest.h>

#include "core/json.h"

namespace quorvant::cli {
namespace {

TEST(RenderDocument, SortsMembersByBytesAtEveryDepth) {
  // Inserted out of order on purpose. By bytes "B" (0x42) comes before "a" (0x61), and "é", whose
  // first UTF-8 byte is 0xC3, after "z" (0x7A).
  Json inner = Json::object();
  inner["é"] = 1;
  inner["z"] = 2;
  inner["a"] = 3;
  inner["B"] = 4;
  Json doc = Json::object();
  doc["windows"] = inner;
  doc["tweaks"] = Json::array({inner});
  doc["elevated"] = false;
  EXPECT_EQ(render_document(doc),
            "{\n"
            "  \"elevated\": false,\n"
            "  \"tweaks\": [\n"
            "    {\n"
            "      \"B\": 4,\n"
            "      \"a\": 3,\n"
            "      \"z\": 2,\n"
            "      \"é\": 1\n"
            "    }\n"
            "  ],\n"
            "  \"windows\": {\n"
            "    \"B\": 4,\n"
            "    \"a\": 3,\n"
            "    \"z\": 2,\n"
            "    \"é\": 1\n"
            "  }\n"
            "}");
}

TEST(RenderDocument, ValuesAsTheDocumentsWriteThem) {
  struct Case {
    Json value;
    std::string text;
  };
  // Doubles keep a fraction or an exponent, so 2.0 does not turn into the integer 2, and 0.1f
  // shows the digits it has as a double. The literal "a\x01" "b\n" is split because the hex escape
  // would otherwise take the "b" as a digit.
  const Case cases[] = {
      {Json::object(), "{}"},
      {Json::array(), "[]"},
      {Json{{"o", Json::object()}, {"a", Json::array()}}, "{\n  \"a\": [],\n  \"o\": {}\n}"},
      {Json(2.0), "2.0"},
      {Json(0.1), "0.1"},
      {Json(1e100), "1e+100"},
      {Json(-0.0), "-0.0"},
      {Json(static_cast<double>(0.1f)), "0.10000000149011612"},
      {Json(-5), "-5"},
      {Json(std::uint64_t{4294967295u}), "4294967295"},
      {Json("Привет · \"x\"\\"), "\"Привет · \\\"x\\\"\\\\\""},
      {Json(std::string("a\x01" "b\n")), "\"a\\u0001b\\n\""},
      {Json(nullptr), "null"},
  };
  for (const Case& c : cases) EXPECT_EQ(render_document(c.value), c.text);
}

TEST(RenderDocument, TextThatIsNotUtf8RendersAsNothing) {
  // No JSON value renders as an empty text, so the empty string can stand for failure.
  EXPECT_EQ(render_document(Json{{"error", std::string("bad \xff byte")}}), "");
}

TEST(DocumentOf, ErrorBecomesTheErrorObject) {
  EXPECT_EQ(document_of(ModeResult(std::unexpected("нет твика x"))), (Json{{"error", "нет твика x"}}));
  EXPECT_EQ(document_of(ModeResult(Json::array())), Json::array());
}

}  // namespace
}  // namespace quorvant::cli
