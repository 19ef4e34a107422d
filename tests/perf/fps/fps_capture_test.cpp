/*
 * Tests how PresentMon's output becomes frame windows and a status text. FrameCsv is fed single
 * lines first: it skips everything up to a usable header, then turns data lines into frames. The
 * reader tests run the two stream readers over a pipe against the shared FpsState, whose start
 * number tells a current reader from a stale one. Both readers write the one status, so the tests
 * also fix which message wins.
 */
#include "perf/fps_capture.h"

#include <thread>

#include <gtest/gtest.h>

#include "../perf_clock.h"
#include "fps_fixture.h"

namespace quorvant::perf {
namespace {

using namespace std::chrono_literals;

// FrameTime is the seventh column here, so the row "a.exe,1,0x0,DXGI,App,5.0,10,1" gives 10, not
// the 5.0 before it or the 1 after it.
const char* const V2 = "Application,ProcessID,SwapChainAddress,PresentRuntime,FrameType,CPUStartTime,FrameTime,CPUBusy";

TEST(FrameCsv, HeaderCandidates) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;  // the last one is a data line
    std::optional<double> ms;        // what the data line gives
  };
  // A line serves as the header only if it names Application, ProcessID and a frame time column,
  // whole but in any case. Until one does, lines are passed over, so a rejected header leaves the
  // data line after it without a frame.
  const Case cases[] = {
      {"FrameTime over MsBetweenPresents", {"Application,ProcessID,MsBetweenPresents,FrameTime", "a.exe,1,20,10"}, 10},
      {"MsBetweenPresents alone", {"Application,ProcessID,MsBetweenPresents", "a.exe,1,20"}, 20},
      {"lower case", {"application,processid,frametime", "a.exe,1,10"}, 10},
      {"Process ID with a blank is not the column", {"Application,Process ID,FrameTime", "a.exe,1,10"}, std::nullopt},
      {"banners and blanks first", {"PresentMon 2.0", "", "   ", V2, "a.exe,1,0x0,DXGI,App,5.0,10,1"}, 10},
      {"a header lacking a column, then a whole one",
       {"Application,FrameTime", "Application,ProcessID,FrameTime", "a.exe,1,10"}, 10},
      {"a column name must match whole", {"Applications,ProcessID,FrameTime", "a.exe,1,10"}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FrameCsv csv;
    // Every line before the last is a banner, a blank or a header, and none of these may give a
    // frame.
    for (std::size_t i = 0; i + 1 < c.lines.size(); ++i) EXPECT_FALSE(csv.feed(c.lines[i]));
    auto frame = csv.feed(c.lines.back());
    EXPECT_EQ(frame ? std::optional<double>(frame->ms) : std::nullopt, c.ms);
  }
}

TEST(FrameCsv, DataLineRules) {
  struct Case {
    std::string line;
    std::optional<std::uint32_t> pid;  // nothing: skipped
    double ms = 0;
  };
  // A frame time must be above 0 and below 5000: 4999.9 passes and 5000 does not. The process id
  // must fit 32 bits, so 4294967295 is the last one taken, and a single plus sign is allowed.
  // Blanks are trimmed at the ends of the line but not inside it: "12.5 \t" passes where ", 10"
  // fails.
  const Case cases[] = {
      {"a.exe,42,10", 42, 10},
      {"a.exe,42,0", std::nullopt},
      {"a.exe,42,-1", std::nullopt},
      {"a.exe,42,5000", std::nullopt},
      {"a.exe,42,4999.9", 42, 4999.9},
      {"a.exe,42,nan", std::nullopt},
      {"a.exe,42,NA", std::nullopt},
      {"a.exe,42, 10", std::nullopt},
      {"a.exe,-5,10", std::nullopt},
      {"a.exe, 42,10", std::nullopt},
      {"a.exe,4294967296,10", std::nullopt},
      {"a.exe,4294967295,10", 4294967295u, 10},
      {"a.exe,+42,10", 42, 10},
      {"a.exe,++42,10", std::nullopt},
      {"a.exe,0x2A,10", std::nullopt},
      {"a.exe,42", std::nullopt},
      {"  a.exe,42,12.5 \t", 42, 12.5},
      {"a.exe,42,12.5\r", 42, 12.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    FrameCsv csv;
    ASSERT_FALSE(csv.feed("Application,ProcessID,FrameTime"));
    auto frame = csv.feed(c.line);
    ASSERT_EQ(frame.has_value(), c.pid.has_value());
    if (!frame) continue;
    EXPECT_EQ(frame->pid, *c.pid);
    EXPECT_EQ(frame->ms, c.ms);
    EXPECT_EQ(frame->app, "a.exe");
  }
}

// A reader of a monitor that the test runs: state prepared as a start would leave it, lines
// written into a pipe, the reader run to the pipe's end with a scripted clock.
class ReaderTest : public FpsTest {
 protected:
  // Does by hand what a start does: running set, a new start number taken, the status "ok" under
  // that number, and empty windows for the reader to fill. fetch_add returns the old number, hence
  // the + 1.
  void SetUp() override {
    FpsTest::SetUp();
    FpsState& s = fps_state();
    s.running = true;
    start_ = s.start.fetch_add(1) + 1;
    set_presentmon_status(start_, "ok");
    std::lock_guard lock(s.windows_mutex);
    s.windows.emplace();
  }
  void TearDown() override {
    set_perf_clock(platform::system_clock());
    FpsTest::TearDown();
  }
  // Feeds `bytes` to `reader` through a pipe (written from another thread, then closed).
  template <class Reader>
  void feed(Reader reader, std::string bytes, std::optional<std::uint64_t> start = std::nullopt) {
    // The pipe holds a limited amount, so writing on the reader's own thread could block for ever.
    // The thread owns the write end, and its closing is what gives the reader its end of stream.
    // The result of the write is dropped because a reader may quit before it has taken all the
    // bytes.
    auto pipe = platform::make_pipe();
    ASSERT_TRUE(pipe);
    std::thread writer([w = std::move(pipe->second), bytes = std::move(bytes)]() mutable { (void)w.write(bytes); });
    reader(std::move(pipe->first), start.value_or(start_));
    writer.join();
  }
  // Returns a copy made under the lock, so a test can look through it freely; absent windows read
  // as an empty map.
  FrameWindows windows() {
    FpsState& s = fps_state();
    std::lock_guard lock(s.windows_mutex);
    return s.windows.value_or(FrameWindows{});
  }
  std::uint64_t start_ = 0;
};

TEST_F(ReaderTest, WindowsKeepTenSecondsAndTheFirstName) {
  // There is one clock reading for each of the four good rows. The blank and junk lines must use
  // none, or the times would shift. The last row has no line end and still counts.
  ScopedPerfClock clock(scripted_clock({0, 5000, 10000, 10001}));
  feed(presentmon_reader, std::string("banner\nApplication,ProcessID,FrameTime\r\n") + "a.exe,42,10\n" +
                              "b.exe,42,11\n\n  junk line  \n" + "a.exe,42,12\r\n" + "a.exe,42,13");
  FrameWindows w = windows();
  ASSERT_EQ(w.count(42), 1u);
  // The second row names b.exe for the same process: its 11 ms are kept, but the name stays that
  // of the first row.
  EXPECT_EQ(w[42].app, "a.exe");
  // Pushed at 0, 5000, 10000 (all kept: exactly 10 s is kept), then 10001 drops the first.
  std::vector<double> ms;
  for (const FrameSample& s : w[42].frames) ms.push_back(s.ms);
  EXPECT_EQ(ms, (std::vector<double>{11, 12, 13}));
  EXPECT_EQ(presentmon_status(), PRESENTMON_STOPPED_MESSAGE);  // the stream ended while "ok"
}

TEST_F(ReaderTest, ALineThatIsNotUtf8EndsTheReading) {
  // Process 8 keeps only the row before the bad one: the reader leaves at the bad line, so the 11
  // ms row after it is never counted, and process 7 gets no window.
  feed(presentmon_reader, std::string("Application,ProcessID,FrameTime\n") + "ok.exe,8,10\n" + "g\xFF\xFEme.exe,7,10\n" +
                              "ok.exe,8,11\n");
  FrameWindows w = windows();
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[8].frames.size(), 1u);
  EXPECT_EQ(presentmon_status(), PRESENTMON_STOPPED_MESSAGE);
}

TEST_F(ReaderTest, EndOfStreamRuleAndStaleReaders) {
  struct Case {
    const char* name;
    const char* status;
    bool running;
    bool newer_start;
    const char* after;
  };
  const Case cases[] = {
      {"ok and running", "ok", true, false, PRESENTMON_STOPPED_MESSAGE},
      {"another status kept", "x", true, false, "x"},
      {"stopped: kept", "ok", false, false, "ok"},
      {"a newer start: kept", "ok", true, true, "ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FpsState& s = fps_state();
    s.running = c.running;
    std::uint64_t reader_start = start_;
    // The reader keeps the old number while the state moves on to the next, which is how a reader
    // left over from an earlier start looks. start_ moves too, so the status is set under the
    // current number.
    if (c.newer_start) start_ = s.start.fetch_add(1) + 1;
    set_presentmon_status(start_, c.status);
    feed(presentmon_reader, "Application,ProcessID,FrameTime\nz.exe,99,10\n", reader_start);
    EXPECT_EQ(presentmon_status(), c.after);
    EXPECT_EQ(windows().count(99), c.newer_start ? 0u : 1u);  // a stale reader adds nothing
    // Process 99 is used in every case, so without fresh windows a frame from an earlier case
    // would make the stale reader seem to have added one.
    std::lock_guard lock(s.windows_mutex);
    s.windows.emplace();
  }
}

TEST_F(ReaderTest, ErrorOutputRules) {
  struct Case {
    const char* name;
    std::string err;
    const char* status;
  };
  // Collection begins at a line starting with lower-case "error" and takes in all lines after it,
  // each trimmed and joined by one blank; blanks inside a line stay. The rights wording is looked
  // for only in what was collected, so "Error: access denied" leaves "ok", while "administrative"
  // counts even on a later line.
  const Case cases[] = {
      {"access denied", "PresentMon 2.0\nerror: failed to start trace session: access denied.\n  more\n",
       PRESENTMON_RIGHTS_MESSAGE},
      {"administrative", "error: x\n  requires administrative privileges\n", PRESENTMON_RIGHTS_MESSAGE},
      {"other error lines, trimmed and joined", "warning: w\nerror:  no session \r\n\tdetail two  \n",
       "error:  no session detail two"},
      {"Error does not start the collection", "Error: access denied\n", "ok"},
      {"no error line", "warning: one\nnote: two\n", "ok"},
      {"nothing at all", "", "ok"},
      {"error alone starts it", "error\n", "error"},
      {"erro is too short", "erro\n", "ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_presentmon_status(start_, "ok");
    feed(presentmon_error_reader, c.err);
    EXPECT_EQ(presentmon_status(), c.status);
  }
}

// The two readers end in no fixed order. The end of the stream replaces only "ok", while a rights
// error also replaces the stopped message, so both orders come to the same text.
TEST_F(ReaderTest, TheRightsMessageStaysWhicheverReaderEndsLast) {
  feed(presentmon_error_reader, "error: access denied\n");
  feed(presentmon_reader, "");
  EXPECT_EQ(presentmon_status(), PRESENTMON_RIGHTS_MESSAGE);
  set_presentmon_status(start_, "ok");
  feed(presentmon_reader, "");
  EXPECT_EQ(presentmon_status(), PRESENTMON_STOPPED_MESSAGE);
  feed(presentmon_error_reader, "error: access denied\n");
  EXPECT_EQ(presentmon_status(), PRESENTMON_RIGHTS_MESSAGE);
}

}  // namespace
}  // namespace quorvant::perf
