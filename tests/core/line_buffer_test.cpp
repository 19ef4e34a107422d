#include "core/line_buffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvant::core {
namespace {

using namespace std::string_literals;

// Feeds `pieces` one after the other, taking every complete line after each, then the last one.
std::vector<std::string> lines_of(const std::vector<std::string>& pieces) {
  LineBuffer buffer;
  std::vector<std::string> out;
  for (const auto& piece : pieces) {
    buffer.append(piece);
    while (auto line = buffer.next_line()) out.emplace_back(*line);
  }
  if (auto last = buffer.last_line()) out.emplace_back("last:" + std::string(*last));
  return out;
}

TEST(LineBuffer, SplitsLinesHoweverThePiecesFall) {
  struct Case {
    std::vector<std::string> pieces;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {{"a\nb\n"}, {"a", "b"}},
      {{"a", "b", "c\n"}, {"abc"}},
      {{"a\r", "\nb\r\n"}, {"a", "b"}},
      {{"a\r\r\n"}, {"a\r"}},  // one "\r" only
      {{"\n\n"}, {"", ""}},
      {{"a\nrest"}, {"a", "last:rest"}},
      {{"a\nrest\r"}, {"a", "last:rest"}},
      {{"x\0y\n"s, "\0"s}, {"x\0y"s, "last:\0"s}},  // NUL is an ordinary byte
      {{}, {}},
      {{"", "a\n", ""}, {"a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.pieces));
    EXPECT_EQ(lines_of(c.pieces), c.lines);
  }
}

// Lines taken a few at a time while more arrives: the consumed front is dropped along the way and
// nothing is lost or repeated.
TEST(LineBuffer, KeepsOrderWhileTheFrontIsDropped) {
  LineBuffer buffer;
  std::vector<std::string> got, sent;
  std::string pending;
  for (int i = 0; i < 2000; ++i) {
    std::string line = std::string(static_cast<size_t>(i % 37), 'x') + std::to_string(i);
    sent.push_back(line);
    pending += line + "\n";
    if (i % 7 == 0) {
      // Pieces cut at odd places, some inside a line.
      buffer.append(pending.substr(0, pending.size() / 2));
      buffer.append(pending.substr(pending.size() / 2));
      pending.clear();
      if (auto line = buffer.next_line()) got.emplace_back(*line);  // one now, the rest later
    }
  }
  buffer.append(pending);
  while (auto line = buffer.next_line()) got.emplace_back(*line);
  EXPECT_FALSE(buffer.last_line());
  EXPECT_EQ(got, sent);
}

}  // namespace
}  // namespace quorvant::core
