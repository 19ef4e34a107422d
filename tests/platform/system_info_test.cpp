/*
 * Checks the processor count, the parsers for the stat and meminfo text, and the readings taken
 * from a whole machine. The parser tests hand in text and, for stat, the tick rate, so their
 * results do not depend on the host. The SystemReadings tests call system_times and memory_status,
 * once on a fixture folder named by the procRoot setting and once on the real system. Kernel time
 * includes idle time throughout, so busy time is kernel plus user minus idle.
 */
#include "platform/system_info.h"

#include <sched.h>
#include <thread>

#include <gtest/gtest.h>

#include "support/test_machine.h"

namespace quorvant::platform {
namespace {

TEST(LogicalProcessorCount, ReportsAtLeastTheProcessorThisRunsOn) { EXPECT_GE(logical_processor_count(), 1u); }

TEST(LogicalProcessorCount, CountsOnlyTheProcessorsAThreadMayRunOn) {
  // Affinity is per thread: restrict a thread of this test to its first allowed processor.
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
  unsigned restricted = 0;
  // Restricting a separate thread leaves this one with its full mask for the last check. The join
  // also makes the thread's write to `restricted` visible before it is read.
  std::thread([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
      if (CPU_ISSET(cpu, &allowed)) {
        CPU_SET(cpu, &one);
        break;
      }
    // If the restriction cannot be set, `restricted` stays 0 and the check below fails.
    if (::sched_setaffinity(0, sizeof one, &one) == 0) restricted = logical_processor_count();
  }).join();
  EXPECT_EQ(restricted, 1u);
  EXPECT_EQ(logical_processor_count(), static_cast<unsigned>(CPU_COUNT(&allowed)));
}

// At 100 ticks a second one tick is 100,000 units; at 1000 it is 10,000. In the "plain" row idle
// and iowait give 450 ticks, or 45,000,000 units. Kernel adds 51 ticks of system, irq, softirq and
// steal to those, 501 in all, and user plus nice is 120.
TEST(ParseProcStat, AggregateLineInHundredNanosecondUnits) {
  struct Case {
    const char* name;
    const char* text;
    std::uint64_t ticks;
    SystemTimes expected;
  };
  // user nice system idle iowait irq softirq steal guest guest_nice
  const Case cases[] = {
      {"plain", "cpu  100 20 30 400 50 6 7 8 0 0\ncpu0 1 2 3 4 5 6 7 8 0 0\n", 100,
       {(400 + 50) * 100'000ull, (30 + 6 + 7 + 8 + 400 + 50) * 100'000ull, (100 + 20) * 100'000ull}},
      // Guest time is already inside user; it is not added again.
      {"guest counted once", "cpu  100 0 0 0 0 0 0 0 90 5\n", 100, {0, 0, 100 * 100'000ull}},
      {"another tick rate", "cpu  3 0 0 1 0 0 0 0\n", 1000, {10'000, 10'000, 30'000}},
      {"cpu line after others", "intr 5\ncpu  1 0 0 1 0 0 0 0\n", 100, {100'000, 100'000, 100'000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto times = parse_proc_stat(c.text, c.ticks);
    ASSERT_TRUE(times) << times.error();
    EXPECT_EQ(times->idle, c.expected.idle);
    EXPECT_EQ(times->kernel, c.expected.kernel);
    EXPECT_EQ(times->user, c.expected.user);
  }
  // In turn: no text, only a per-processor line, too few fields, and a field that is not a number.
  for (const char* bad : {"", "cpu0 1 2 3 4 5 6 7 8\n", "cpu  1 2 3\n", "cpu  1 2 x 4 5 6 7 8\n"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_proc_stat(bad, 100));
  }
}

TEST(ParseProcMeminfo, TotalAndAvailableInBytes) {
  // A kB here is 1024 bytes. MemFree stands between the two wanted lines with a different value,
  // so taking it for the available memory would show.
  auto status = parse_proc_meminfo("MemTotal:       16000000 kB\nMemFree:  100 kB\nMemAvailable:    4000000 kB\n");
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->total, 16'000'000ull * 1024);
  EXPECT_EQ(status->available, 4'000'000ull * 1024);
  // Each of the two lines is required, with a numeric value and the unit kB.
  for (const char* bad : {"MemTotal: 5 kB\n", "MemAvailable: 5 kB\n", "MemTotal: x kB\nMemAvailable: 5 kB\n",
                          "MemTotal: 5 MB\nMemAvailable: 5 kB\n"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_proc_meminfo(bad));
  }
}

class SystemReadings : public testing::MachineTest {};

TEST_F(SystemReadings, ComeFromTheMachinesFixtureFolder) {
  write_text(temp_.path() / "proc" / "stat", "cpu  10 0 5 85 0 0 0 0 0 0\n");
  write_text(temp_.path() / "proc" / "meminfo", "MemTotal: 8000 kB\nMemAvailable: 2000 kB\n");
  set_machine_setting("procRoot", (temp_.path() / "proc").string());
  auto times = system_times();
  ASSERT_TRUE(times) << times.error();
  // Whatever the clock-tick rate: kernel (system + idle) and user stand to idle as 90 and 10 to 85.
  EXPECT_GT(times->idle, 0u);
  // Cross-multiplying avoids both the tick rate and integer division. At 100 ticks a second,
  // kernel is 9,000,000 and idle 8,500,000, and both products are 765,000,000.
  EXPECT_EQ(times->kernel * 85, times->idle * 90);
  EXPECT_EQ(times->user * 85, times->idle * 10);
  auto memory = memory_status();
  ASSERT_TRUE(memory) << memory.error();
  EXPECT_EQ(memory->total, 8000u * 1024);
  EXPECT_EQ(memory->available, 2000u * 1024);
}

TEST_F(SystemReadings, FromTheRealSystemWithoutAFixture) {
  auto first = system_times();
  ASSERT_TRUE(first) << first.error();
  EXPECT_GE(first->kernel, first->idle);
  auto memory = memory_status();
  ASSERT_TRUE(memory) << memory.error();
  EXPECT_GT(memory->total, 0u);
  EXPECT_LE(memory->available, memory->total);
}

}  // namespace
}  // namespace quorvant::platform
