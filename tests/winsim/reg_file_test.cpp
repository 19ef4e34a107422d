/*
 * Checks the .reg text format in both directions without a registry or a child process: values
 * become lines, keys become file bytes, and text becomes a flat list of operations. The list
 * follows file order, with one operation for a key section and then one for each of its values, so
 * the tests address it by position. A line that cannot be read is dropped, but a text without a
 * known header gives no list at all.
 */
#include "reg_file.h"

#include <gtest/gtest.h>

#include "core/text.h"
#include "support/reg_value_print.h"

namespace winsim {
namespace {

using namespace quorvant::platform;

// Bytes count up from 0 and start again after 255, so a byte's value shows its place in the
// wrapped output.
std::string hex_of(size_t n) {
  std::string bytes;
  for (size_t i = 0; i < n; ++i) bytes += static_cast<char>(i);
  return bytes;
}

TEST(RegValueLines, EachTypeInTheEditorsForm) {
  struct Case {
    RegNamedValue value;
    std::string line;
  };
  // The dword form needs exactly four bytes; three fall back to hex(4). Expandable text is written
  // as UTF-16LE bytes, so %a% and its terminator take 8.
  const Case cases[] = {
      {{"", reg_sz("")}, "@=\"\"\r\n"},
      {{"q\"uo\\te", reg_sz("a\"b\\c")}, "\"q\\\"uo\\\\te\"=\"a\\\"b\\\\c\"\r\n"},
      {{"d", reg_dword(0xA)}, "\"d\"=dword:0000000a\r\n"},
      {{"d3", {REG_TYPE_DWORD, std::string("\1\2\3", 3)}}, "\"d3\"=hex(4):01,02,03\r\n"},
      {{"b", reg_binary("")}, "\"b\"=hex:\r\n"},
      {{"n", {REG_TYPE_NONE, ""}}, "\"n\"=hex(0):\r\n"},
      {{"e", reg_expand_sz("%a%")}, "\"e\"=hex(2):25,00,61,00,25,00,00,00\r\n"},
      {{"big", {0xFFFFFFFFu, "\x01"}}, "\"big\"=hex(ffffffff):01\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(reg_value_lines(c.value), c.line) << c.value.name;
}

TEST(RegValueLines, LongDataWrapsAtTheEditorsColumn) {
  // "x"=hex: is 8 characters: 23 bytes fill the first line to 77 columns plus the backslash.
  std::string text = reg_value_lines({"x", reg_binary(hex_of(23 + 25 + 1))});
  // A continuation line holds 25 bytes: 2 spaces, 75 columns and the backslash make 78. So 49
  // bytes split into 23, 25 and 1.
  std::vector<std::string> lines;
  for (size_t start = 0, end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(text.substr(start, end - start));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].size(), 78u);
  EXPECT_TRUE(lines[0].ends_with("16,\\"));
  EXPECT_EQ(lines[1], "  17,18,19,1a,1b,1c,1d,1e,1f,20,21,22,23,24,25,26,27,28,29,2a,2b,2c,2d,2e,2f,\\");
  EXPECT_EQ(lines[2], "  30");
  for (const auto& l : lines) EXPECT_LE(l.size(), 80u);
  // Exactly filling a line does not start an empty one.
  EXPECT_EQ(reg_value_lines({"x", reg_binary(hex_of(23))}).find('\\'), std::string::npos);
}

TEST(RegFileParse, ReadsBackWhatItWrites) {
  // These values are easy to lose on the way: wrapped data, empty strings inside a list, a REG_SZ
  // of odd length, an unknown type without data, and a name with quotes.
  std::vector<RegFileKey> keys = {
      {"HKEY_CURRENT_USER\\Software\\Rt",
       {{"", reg_sz("def")},
        {"long", reg_binary(hex_of(300))},
        {"multi", reg_multi_sz({"", "x", ""})},
        {"odd", {REG_TYPE_SZ, "abc"}},
        {"raw", {77u, ""}},
        {"Имя \"в кавычках\"", reg_sz("C:\\dir\\")}}},
      {"HKEY_LOCAL_MACHINE\\SOFTWARE\\Rt\\Ветка", {}},
  };
  auto ops = parse_reg_file(reg_file_bytes(keys));
  ASSERT_TRUE(ops);
  // The first key gives 1 + 6 operations and the empty second key 1, so value i is at i + 1 and
  // the second key at 7.
  ASSERT_EQ(ops->size(), 8u);
  EXPECT_EQ((*ops)[0].kind, RegFileOp::create_key);
  EXPECT_EQ((*ops)[0].root, RegRoot::current_user);
  EXPECT_EQ((*ops)[0].path, "Software\\Rt");
  for (size_t i = 0; i < keys[0].values.size(); ++i) {
    EXPECT_EQ((*ops)[i + 1].kind, RegFileOp::set_value);
    EXPECT_EQ((*ops)[i + 1].value_name, keys[0].values[i].name);
    EXPECT_EQ((*ops)[i + 1].value, keys[0].values[i].value) << keys[0].values[i].name;
  }
  EXPECT_EQ((*ops)[7].root, RegRoot::local_machine);
  EXPECT_EQ((*ops)[7].path, "SOFTWARE\\Rt\\Ветка");
}

TEST(RegFileParse, DeletionFormsCommentsAndUnknownRoots) {
  std::string text =
      "Windows Registry Editor Version 5.00\r\n\r\n"
      "; a comment\r\n"
      "[-HKEY_CURRENT_USER\\Software\\Gone]\r\n"
      "[HKEY_CURRENT_USER\\Software\\Kept]\r\n"
      "\"old\"=-\r\n"
      "@=-\r\n"
      "\"bad\"=dword:123456789\r\n"
      "\"also bad\"=hex:0g\r\n"
      "[HKLM\\SOFTWARE\\ShortRootIsNotAllowed]\r\n"
      "\"ignored\"=dword:00000001\r\n"
      "[hkey_current_user\\Software\\AnyCase]\r\n"
      "\"v\" = dword:1\r\n";
  auto ops = parse_reg_file(text);
  ASSERT_TRUE(ops);
  // Left are the deleted key, Kept with two deletions, and AnyCase with its value. The nine-digit
  // dword and the bad hex digit cost only their own lines, while the short root HKLM costs its
  // whole section.
  ASSERT_EQ(ops->size(), 6u);
  EXPECT_EQ((*ops)[0].kind, RegFileOp::delete_key);
  EXPECT_EQ((*ops)[0].path, "Software\\Gone");
  EXPECT_EQ((*ops)[2].kind, RegFileOp::delete_value);
  EXPECT_EQ((*ops)[2].value_name, "old");
  EXPECT_EQ((*ops)[3].kind, RegFileOp::delete_value);
  EXPECT_EQ((*ops)[3].value_name, "");
  EXPECT_EQ((*ops)[4].path, "Software\\AnyCase");
  EXPECT_EQ((*ops)[5].value, reg_dword(1));
}

TEST(RegFileParse, RefusesFilesWithoutAHeader) {
  EXPECT_FALSE(parse_reg_file("[HKEY_CURRENT_USER\\Software]\r\n"));
  EXPECT_FALSE(parse_reg_file(""));
  EXPECT_FALSE(parse_reg_file("Windows Registry Editor Version 4.00\r\n"));
  // Blank lines and indentation may precede the header, and so may a UTF-8 byte order mark.
  EXPECT_TRUE(parse_reg_file("\r\n  REGEDIT4\r\n"));
  EXPECT_TRUE(parse_reg_file("\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n"));
}

}  // namespace
}  // namespace winsim
