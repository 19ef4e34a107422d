/*
 * Reads processor times, memory and the number of processes from the proc file system, and the
 * processor count from the scheduler. Reading and parsing are separate: system_times and
 * memory_status fetch the text, and the parse functions work on any text given to them. Missing or
 * malformed fields become an error, not a zero.
 */
#include "platform/system_info.h"

#include <charconv>
#include <filesystem>
#include <sched.h>
#include <unistd.h>
#include <vector>

#include "core/try.h"
#include "platform/fs.h"
#include "platform/machine_settings.h"

namespace fs = std::filesystem;

namespace quorvant::platform {
namespace {

constexpr std::uint64_t HUNDRED_NS_PER_SECOND = 10'000'000;

// /proc, or the machine's fixture folder when it names one.
fs::path proc_root() {
  auto settings = machine_settings();
  return settings->proc_root ? fs::path(*settings->proc_root) : fs::path("/proc");
}

// Runs of blanks count as one separator, so no field is empty. The fields are views into `line`
// and live only as long as its text.
std::vector<std::string_view> split_blanks(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

bool parse_u64(std::string_view text, std::uint64_t& value) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be digits: "12x" stops early and is refused, as are an empty text and a
  // number too large for 64 bits.
  return ec == std::errc() && end == text.data() + text.size();
}

std::string_view line_starting(std::string_view text, std::string_view prefix) {
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    if (line.starts_with(prefix)) return line;
    at = end + 1;
  }
  return {};
}

// The value of "Name:   123 kB" in bytes.
std::expected<std::uint64_t, std::string> meminfo_bytes(std::string_view text, std::string_view name) {
  std::string prefix = std::string(name) + ":";
  std::string_view line = line_starting(text, prefix);
  // A missing line is an empty view, and substr past its end would throw; kept empty, it fails the
  // field count below.
  auto fields = split_blanks(line.empty() ? line : line.substr(prefix.size()));
  std::uint64_t kib = 0;
  if (fields.size() != 2 || fields[1] != "kB" || !parse_u64(fields[0], kib))
    return std::unexpected("Нет сведений о памяти: " + std::string(name));
  return kib * 1024;
}

}  // namespace

// Prefers the processors this process may run on over those online, so a restricted affinity
// lowers the count. The result is 0 when neither source answers.
unsigned logical_processor_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 0;
}

std::expected<SystemTimes, std::string> parse_proc_stat(std::string_view text, std::uint64_t ticks_per_second) {
  // The blank in the prefix selects the total line and passes over "cpu0", "cpu1" and so on.
  auto fields = split_blanks(line_starting(text, "cpu "));
  // cpu user nice system idle iowait irq softirq steal [guest guest_nice]
  std::uint64_t v[8] = {};
  // Nine fields are the label and eight counters. Guest times are not added, because the kernel
  // already counts them in user and nice.
  if (fields.size() < 9 || ticks_per_second == 0) return std::unexpected(std::string("Нет сведений о времени процессора"));
  for (int i = 0; i < 8; ++i)
    if (!parse_u64(fields[static_cast<std::size_t>(i) + 1], v[i])) return std::unexpected(std::string("Нет сведений о времени процессора"));
  auto to_100ns = [ticks_per_second](std::uint64_t ticks) {
    // The product is formed in 128 bits so that large tick counts do not overflow. At 100 ticks
    // per second, 250 ticks give 25'000'000 units.
    return static_cast<std::uint64_t>(static_cast<unsigned __int128>(ticks) * HUNDRED_NS_PER_SECOND / ticks_per_second);
  };
  SystemTimes times;
  times.user = to_100ns(v[0] + v[1]);
  times.idle = to_100ns(v[3] + v[4]);
  // Kernel time includes idle time, so busy time is user + kernel - idle. With user 30, system 10,
  // idle 50, iowait 10 and the rest 0, this gives user 30, idle 60, kernel 70 and busy 40.
  times.kernel = to_100ns(v[2] + v[5] + v[6] + v[7] + v[3] + v[4]);
  return times;
}

std::expected<MemoryStatus, std::string> parse_proc_meminfo(std::string_view text) {
  const auto total = TRY(meminfo_bytes(text, "MemTotal"));
  const auto available = TRY(meminfo_bytes(text, "MemAvailable"));
  return MemoryStatus{total, available};
}

std::expected<SystemTimes, std::string> system_times() {
  const std::string text = TRY(read_file((proc_root() / "stat").string()));
  long ticks = ::sysconf(_SC_CLK_TCK);
  return parse_proc_stat(text, ticks > 0 ? static_cast<std::uint64_t>(ticks) : 100);
}

std::expected<std::uint64_t, std::string> process_count() {
  const auto entries = TRY(list_directory(proc_root().string()));
  std::uint64_t count = 0;
  // A process is a directory named by digits alone, such as "4321"; "sys" or "self" is not
  // counted.
  for (const DirEntry& entry : entries)
    if (entry.is_directory && !entry.name.empty() && entry.name.find_first_not_of("0123456789") == std::string::npos)
      ++count;
  return count;
}

std::expected<MemoryStatus, std::string> memory_status() {
  const std::string text = TRY(read_file((proc_root() / "meminfo").string()));
  return parse_proc_meminfo(text);
}

}  // namespace quorvant::platform
