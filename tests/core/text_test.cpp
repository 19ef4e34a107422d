/*
 * Checks the conversions between UTF-8, UTF-16LE and the code pages 437, 866 and 1251, along with
 * trimming and case-insensitive comparison. Inputs are mostly spelled as bytes, so the encoding of
 * this source does not decide what is tested. Lossy decoders are expected to put U+FFFD in place
 * of broken input and carry on, while the validity checks refuse the same kind of input.
 */
#include "core/text.h"

#include <gtest/gtest.h>

namespace quorvant::core {
namespace {

// U+FFFD, the replacement character, as its three UTF-8 bytes.
constexpr const char* FFFD = "\xEF\xBF\xBD";

TEST(Utf8, ValidityOfRealByteStrings) {
  EXPECT_TRUE(is_valid_utf8("plain"));
  EXPECT_TRUE(is_valid_utf8("Привет \xF0\x9F\x98\x80"));
  EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));          // overlong
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));      // surrogate
  EXPECT_FALSE(is_valid_utf8("\xF4\x90\x80\x80"));  // past U+10FFFF
  EXPECT_FALSE(is_valid_utf8("\xE2\x82"));          // truncated
}

TEST(Utf8, LossyDecodingReplacesMaximalSubparts) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"a\x80z", std::string("a") + FFFD + "z"},
      // A truncated three-byte sequence is one maximal subpart: one replacement.
      {"\xE2\x82z", std::string(FFFD) + "z"},
      // Each byte of an overlong form is its own subpart.
      {"\xC0\xAF", std::string(FFFD) + FFFD},
      {"\xF0\x9F\x98", std::string(FFFD)},
      {"ok\xF0\x9F\x98\x80", "ok\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_utf8_lossy(c.in), c.out) << c.in;
}

TEST(CodePage437, DecodesZipEntryNames) {
  EXPECT_EQ(decode_cp437("\x80\x8E\x9B\xE1\xFF"), "ÇÄ¢ß\xC2\xA0");
  EXPECT_EQ(decode_cp437("plain/name.txt"), "plain/name.txt");
}

TEST(StripLeadingBoms, RemovesEveryLeadingMarkOnly) {
  // Two marks in a row both go, a mark at the end stays, and two of its three bytes do not count
  // as a mark.
  EXPECT_EQ(strip_leading_boms("\xEF\xBB\xBF\xEF\xBB\xBF{}"), "{}");
  EXPECT_EQ(strip_leading_boms("{}\xEF\xBB\xBF"), "{}\xEF\xBB\xBF");
  EXPECT_EQ(strip_leading_boms("\xEF\xBB"), "\xEF\xBB");
}

TEST(ConsoleOutput, FallsBackToCodePage866) {
  // "Привет" in code page 866.
  EXPECT_EQ(decode_console_output("\x8F\xE0\xA8\xA2\xA5\xE2"), "Привет");
  // F0 opens a four-byte UTF-8 sequence but F1 cannot continue it, so the text is read as code
  // page 866. Valid UTF-8, as in the next check, is returned as it is.
  EXPECT_EQ(decode_console_output("\xF0\xF1"), "Ёё");
  EXPECT_EQ(decode_console_output("Привет"), "Привет");
}

TEST(TrimUnicode, RemovesWhiteSpaceOfEveryKind) {
  EXPECT_EQ(trim_unicode("  value \r\n\t "), "value");
  // The ends hold U+00A0, U+3000 and U+2028, which a trim limited to ASCII would leave. The space
  // between x and y stays.
  EXPECT_EQ(trim_unicode("\xC2\xA0\xE3\x80\x80x y\xE2\x80\xA8"), "x y");
  EXPECT_EQ(trim_unicode(" \n "), "");
}

TEST(AsciiCase, ComparesOnlyAsciiLettersCaseInsensitively) {
  EXPECT_TRUE(iequals_ascii("HKLM\\Software", "hklm\\SOFTWARE"));
  // Cyrillic letters that differ only in case are unequal here, while iequals_name below treats
  // them as equal.
  EXPECT_FALSE(iequals_ascii("Ключ", "ключ"));
  EXPECT_EQ(ascii_lower("Reg.EXE"), "reg.exe");
}

TEST(Cp866, EncodesWhatItCanAndMarksTheRest) {
  EXPECT_EQ(encode_cp866("Привет, Ёж!"), "\x8F\xE0\xA8\xA2\xA5\xE2, \xF0\xA6!");
  EXPECT_EQ(decode_cp866(encode_cp866("Проверка №1")), "Проверка №1");
  // One character gives one question mark, although the euro sign takes three bytes in UTF-8.
  EXPECT_EQ(encode_cp866("€"), "?");
}

TEST(Cp1251, DecodesTheRussianAnsiCodePage) {
  // "Привет, Ёж №1" in code page 1251.
  EXPECT_EQ(decode_cp1251("\xCF\xF0\xE8\xE2\xE5\xF2, \xA8\xE6 \xB9" "1"), "Привет, Ёж №1");
  // Byte 98 has no character in code page 1251 and comes out as the control character U+0098.
  EXPECT_EQ(decode_cp1251("\x85\x88\x98"), "…€\xC2\x98");
}

TEST(Utf16, ValidityNeedsEvenLengthAndPairedSurrogates) {
  // Bytes are in little-endian order: a, U+0416, then the pair D83D DE00. The explicit lengths
  // keep the NUL bytes, at which a plain literal would end.
  EXPECT_TRUE(is_valid_utf16le(std::string("a\0\x16\x04\x3D\xD8\x00\xDE", 8)));
  EXPECT_TRUE(is_valid_utf16le(""));
  EXPECT_FALSE(is_valid_utf16le(std::string("\x3D\xD8" "a\0", 4)));  // lone high surrogate
  EXPECT_FALSE(is_valid_utf16le(std::string("\x00\xDE", 2)));         // lone low surrogate
  EXPECT_FALSE(is_valid_utf16le(std::string("\x3D\xD8", 2)));         // cut after a high surrogate
  EXPECT_FALSE(is_valid_utf16le(std::string("a\0b", 3)));
}

TEST(NameCase, ComparesLikeWindowsNames) {
  EXPECT_TRUE(iequals_name("Ключ\\Software", "КЛЮЧ\\SOFTWARE"));
  EXPECT_TRUE(iequals_name("ёлка", "ЁЛКА"));
  // A name that is only the beginning of the other is not equal to it.
  EXPECT_FALSE(iequals_name("Key", "Key2"));
  EXPECT_EQ(upcase_name("WOW6432Node"), "WOW6432NODE");
}

}  // namespace
}  // namespace quorvant::core

namespace quorvant::core {
namespace {

TEST(Utf16, DecodesPairsAndReplacesBrokenUnits) {
  // The bytes 1A 04 are the unit 041A, the Cyrillic К, which is D0 9A in UTF-8.
  EXPECT_EQ(decode_utf16le_lossy(std::string("Q\0\x1A\x04", 4)), "Q\xD0\x9A");
  EXPECT_EQ(decode_utf16le_lossy(std::string("\x3D\xD8\x00\xDE", 4)), "\xF0\x9F\x98\x80");  // U+1F600
  EXPECT_EQ(decode_utf16le_lossy(std::string("\x3D\xD8" "A\0", 4)), "\xEF\xBF\xBD" "A");    // lone high surrogate
  EXPECT_EQ(decode_utf16le_lossy(std::string("A\0B", 3)), "A\xEF\xBF\xBD");                // odd trailing byte
}

TEST(Utf16, EncodingRoundTrips) {
  for (std::string text : {"", "Quorvant", "Кворвант", "\xF0\x9F\x98\x80 x"})
    EXPECT_EQ(decode_utf16le_lossy(encode_utf16le(text)), text);
  // The round trip would also pass if both directions swapped the bytes, so the order is fixed
  // here.
  EXPECT_EQ(encode_utf16le("A\xD0\x9A"), std::string("A\0\x1A\x04", 4));
}

}  // namespace
}  // namespace quorvant::core
