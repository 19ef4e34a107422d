/*
 * Pins down the text forms used in the P2P log and the behaviour of its file. The form tests call
 * the formatting helpers directly and touch no file. The file tests write through p2p_log() and
 * read the result back from disk: line shape, rotation into p2p.old.log, quiet loss when the
 * folder cannot be created, and whole lines from concurrent writers.
 */
#include "p2p/p2p_log.h"

#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_machine.h"

namespace quorvant::p2p {
namespace {

using namespace std::chrono_literals;
using platform::SockAddr;

SockAddr checked_addr(std::string_view text) {
  auto parsed = SockAddr::parse(text);
  // EXPECT is used because ASSERT cannot return from a function with a result; a bad literal is
  // reported and the test goes on with a default address.
  EXPECT_TRUE(parsed) << text;
  return parsed.value_or(SockAddr{});
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(P2pLogForms, DurationsUseTheLargestUnitAndCutTrailingZeros) {
  struct Case {
    std::chrono::nanoseconds value;
    const char* text;
  };
  // The unit is the largest one that gives a whole part of at least 1, with seconds as the top:
  // 1,234,567 ns becomes 1.234567ms, and 60 s stays 60s. Digits are not rounded, so 999,999,999 ns
  // prints as 999.999999ms and does not turn into 1s.
  for (const Case& c : {Case{0ns, "0ns"}, Case{1ns, "1ns"}, Case{999ns, "999ns"}, Case{1500ns, "1.5µs"},
                        Case{1us, "1µs"}, Case{1ms, "1ms"}, Case{1234567ns, "1.234567ms"}, Case{2250ms, "2.25s"},
                        Case{60s, "60s"}, Case{1s + 1ns, "1.000000001s"}, Case{999999999ns, "999.999999ms"}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(log_duration(c.value), c.text);
  }
}

TEST(P2pLogForms, AddressesListsFlagsAndOptionalTexts) {
  struct Case {
    std::string got;
    const char* want;
  };
  SockAddr scoped = checked_addr("[fe80::1]:9");
  scoped.scope = 3;
  const Case cases[] = {
      {log_address(checked_addr("192.0.2.1:47615")), "192.0.2.1:47615"},
      {log_address(checked_addr("[2001:db8:0:1:0:0:0:1]:1")), "[2001:db8:0:1::1]:1"},
      {log_address(checked_addr("[2001:db8:0:0:1:0:0:1]:2")), "[2001:db8::1:0:0:1]:2"},  // first of two equal runs
      {log_address(checked_addr("[0:0:0:0:0:0:0:0]:0")), "[::]:0"},
      {log_address(scoped), "[fe80::1%3]:9"},
      {log_addresses({}), "[]"},
      {log_addresses(std::vector{checked_addr("127.0.0.1:5"), checked_addr("[::1]:6")}), "[127.0.0.1:5, [::1]:6]"},
      {log_flag(true), "true"},
      {log_flag(false), "false"},
      {log_optional(std::nullopt), "None"},
      {log_optional(""), "Some(\"\")"},
      {log_optional("a \"q\" b\\c"), "Some(\"a \\\"q\\\" b\\\\c\")"},
      {log_optional("1\n2\r3\t4"), "Some(\"1\\n2\\r3\\t4\")"},
      {log_optional(std::string("x\x01y\x1f\x7f", 5)), "Some(\"x\\u0001y\\u001f\\u007f\")"},
      {log_optional("ошибка"), "Some(\"ошибка\")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(c.got, c.want);
  }
}

struct P2pLogTest : testing::MachineTest {
  std::filesystem::path log() const { return std::filesystem::path(p2p_log_path()); }
  std::filesystem::path old_log() const { return log().parent_path() / "p2p.old.log"; }
};

TEST_F(P2pLogTest, LinesCarryLocalTimeWithMillisecondsAndKeepUtf8) {
  EXPECT_EQ(log(), local_app_data() / "Quorvant" / "p2p.log");
  p2p_log("проба «P» от 192.0.2.1:47615");
  p2p_log("second");
  std::string text = read_text(log());
  auto lines = lines_of(text);
  ASSERT_EQ(lines.size(), 2u) << text;
  std::regex form(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} (.*))");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(lines[0], match, form)) << lines[0];
  EXPECT_EQ(match[1].str(), "проба «P» от 192.0.2.1:47615");
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(text.find('\r'), std::string::npos);
}

TEST_F(P2pLogTest, RotatesOnlyAboveOneMebibyteAndReplacesTheOldFile) {
  std::filesystem::create_directories(log().parent_path());
  write_text(old_log(), "older log\n");
  // 1,048,575 letters and a newline land exactly on the limit, which is not yet above it, so the
  // next line is appended without rotation.
  write_text(log(), std::string(1'048'575, 'x') + "\n");  // exactly 1,048,576 bytes

  p2p_log("kept");
  EXPECT_GT(std::filesystem::file_size(log()), 1'048'576u);
  EXPECT_EQ(read_text(old_log()), "older log\n");

  // The file is now over the limit, so this call first moves it over the old log and then starts a
  // new file. That is why "kept" ends the old file and "fresh" stands alone.
  p2p_log("fresh");
  auto lines = lines_of(read_text(log()));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].ends_with(" fresh"));
  std::string old = read_text(old_log());
  EXPECT_TRUE(old.starts_with(std::string(1000, 'x')));
  EXPECT_TRUE(old.ends_with(" kept\n"));
}

TEST_F(P2pLogTest, AnUnwritableDataDirectoryLosesTheLineQuietly) {
  // A regular file where a folder must be: nothing can be created below it, even as root.
  std::filesystem::path blocker = temp_.path() / "blocker";
  write_text(blocker, "file");
  testing::ScopedEnv local("LOCALAPPDATA", (blocker / "sub").c_str());
  p2p_log("lost");
  EXPECT_FALSE(std::filesystem::exists(blocker / "sub"));
  EXPECT_EQ(read_text(blocker), "file");
}

TEST_F(P2pLogTest, ConcurrentWritersLeaveOnlyWholeLines) {
  // Must stay at 10 or below, since the pattern and the index below expect a single digit for the
  // writer.
  constexpr int THREADS = 8;
  // A line takes at most 46 bytes, so 8,000 of them need under 368,001 bytes and stay below the
  // rotation limit. With far more lines a rotation would move some out of the file that is
  // counted.
  constexpr int LINES = 1000;
  {
    std::vector<std::jthread> writers;
    for (int t = 0; t < THREADS; ++t) {
      writers.emplace_back([t] {
        for (int i = 0; i < LINES; ++i) p2p_log("writer " + std::to_string(t) + " line " + std::to_string(i) + " end");
      });
    }
  }
  auto lines = lines_of(read_text(log()));
  ASSERT_EQ(lines.size(), static_cast<size_t>(THREADS * LINES));
  std::regex form(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} writer \d line \d+ end)");
  std::vector<int> next(THREADS, 0);
  for (const std::string& line : lines) {
    ASSERT_TRUE(std::regex_match(line, form)) << line;
    // The timestamp has 23 characters and a space follows, so the message starts at 24; "writer "
    // is 7 long, which puts the digit at 31.
    int t = line[24 + 7] - '0';
    EXPECT_NE(line.find(" line " + std::to_string(next[t]++) + " end"), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace quorvant::p2p
