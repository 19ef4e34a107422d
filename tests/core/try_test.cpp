/*
 * Exercises TRY in a function that returns std::expected: a success yields the value, a failure
 * leaves the function with the same error. chain() puts a text, a void check and a move-only value
 * in sequence, and the test fails the first or the second step in turn.
 */
#include "core/try.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace quorvant::core {
namespace {

std::expected<std::string, std::string> text(bool ok, int& calls) {
  ++calls;
  if (ok) return "текст";
  return std::unexpected("нет текста");
}

std::expected<void, std::string> check(bool ok) {
  if (ok) return {};
  return std::unexpected("проверка не прошла");
}

// A unique_ptr cannot be copied, so this compiles in chain() only if TRY moves the value out.
std::expected<std::unique_ptr<int>, std::string> owned() { return std::make_unique<int>(7); }

// Takes the text, then the check, then an owned value: each failure returns at once.
std::expected<std::size_t, std::string> chain(bool text_ok, bool check_ok, int& calls) {
  std::string t = TRY(text(text_ok, calls));
  TRY(check(check_ok));
  std::unique_ptr<int> p = TRY(owned());
  // With both steps passing, the five Cyrillic letters take 10 bytes in UTF-8, so the result is 10
  // + 7 = 17.
  return t.size() + static_cast<std::size_t>(*p);
}

TEST(Try, GivesTheValueOrReturnsTheErrorUnchanged) {
  struct Case {
    bool text_ok, check_ok;
    std::expected<std::size_t, std::string> want;
  } cases[] = {
      {true, true, std::string("текст").size() + 7},
      {false, true, std::unexpected("нет текста")},
      {true, false, std::unexpected("проверка не прошла")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.text_ok << c.check_ok);
    int calls = 0;
    EXPECT_EQ(chain(c.text_ok, c.check_ok, calls), c.want);
    EXPECT_EQ(calls, 1);  // the expression runs once
  }
}

}  // namespace
}  // namespace quorvant::core
