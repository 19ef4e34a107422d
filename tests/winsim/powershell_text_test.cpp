/*
 * Checks two text helpers by direct calls, with no child process: one reads a single-quoted
 * PowerShell string from a given position, the other cuts a known encoding prefix off the front of
 * a script.
 */
#include "powershell_text.h"

#include <gtest/gtest.h>

namespace winsim {
namespace {

TEST(ReadSingleQuoted, UndoublesEveryQuoteCharacter) {
  struct Case {
    std::string text, value, rest;
  };
  const Case cases[] = {
      {"'plain' tail", "plain", " tail"},
      {"''", "", ""},
      {"'it''s'", "it's", ""},
      {"'a\xE2\x80\x98\xE2\x80\x98" "b' x", "a\xE2\x80\x98" "b", " x"},
      {"\xE2\x80\x99q\xE2\x80\x9B", "q", ""},  // typographic quotes open and close too
      {"'a\xE2\x80\x9A\xE2\x80\x9A'", "a\xE2\x80\x9A", ""},
  };
  for (const auto& c : cases) {
    // pos goes in as the index of the opening quote and comes back just past the closing one: for
    // "'plain' tail" it ends at 7, which leaves " tail".
    size_t pos = 0;
    auto v = read_single_quoted(c.text, pos);
    ASSERT_TRUE(v) << c.text;
    EXPECT_EQ(*v, c.value);
    EXPECT_EQ(c.text.substr(pos), c.rest);
  }
}

TEST(ReadSingleQuoted, UnterminatedOrNotQuoted) {
  size_t pos = 0;
  EXPECT_FALSE(read_single_quoted("'open", pos));
  EXPECT_FALSE(read_single_quoted("bare", pos));
}

TEST(StripKnownPrefixes, RemovesEitherEncodingPrefix) {
  EXPECT_EQ(strip_known_prefixes("[Console]::OutputEncoding = New-Object Text.UTF8Encoding($false); Get-X"), "Get-X");
  EXPECT_EQ(strip_known_prefixes(
                "[Console]::OutputEncoding=[Text.Encoding]::UTF8; $ErrorActionPreference='SilentlyContinue'; Get-Y"),
            "Get-Y");
  EXPECT_EQ(strip_known_prefixes("Get-Z"), "Get-Z");
}

}  // namespace
}  // namespace winsim
