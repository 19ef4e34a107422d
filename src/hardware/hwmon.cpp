#include "hardware/hwmon.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>

#include "core/command_line.h"
#include "core/text.h"
#include "core/try.h"
#include "hardware/companion_path.h"
#include "hardware/exit_gate.h"
#include "hardware/fan_claim.h"
#include "hardware/timing.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/process.h"

namespace quorvant::hardware {
namespace {

using namespace std::chrono_literals;

constexpr size_t READ_BUFFER = 8192;
constexpr auto STOP_GRACE = 3s;
constexpr auto STOP_POLL = 50ms;
// How long stop_hw_helper waits for a request in progress before ending the companion under it.
constexpr auto STOP_LOCK_GRACE = 1s;
constexpr auto CACHE_WINDOW = 800ms;
// How long a terminated companion is waited for; it normally takes milliseconds.
constexpr auto KILL_WAIT = 2s;
// A gap between two requests this close to the companion's idle hand-back may have let it come.
constexpr auto IDLE_MARGIN = 1s;

// The running companion.
struct HwHelper {
  platform::Process process;
  std::string pending;  // bytes read past the last answer's line feed
  bool dry = false;
};

std::atomic<bool> hw_dry_flag{false};

std::timed_mutex companion_lock;
std::optional<HwHelper> companion_slot;  // under companion_lock
std::atomic<int> running_pid{-1};  // the slot's process, for a stop that cannot wait for the lock
std::optional<platform::MonoTime> last_request;  // under companion_lock: when the last one was sent
std::atomic<std::uint64_t> epoch{0};
std::atomic<std::uint64_t> handed_back_through{0};  // every fan driven in an epoch up to this one is back

std::mutex cache_lock;
std::optional<std::pair<platform::MonoTime, Snapshot>> cache;

std::mutex locator_lock;
CompanionLocator locator = default_companion_program;

bool has_exited(HwHelper& helper) { return helper.process.wait_for(0ms).has_value(); }

// A companion ends with code 0 only once it has handed back every fan it drove, and those that
// companions before it drove (after its input closed, or after "quit").
constexpr int HANDED_BACK_EXIT_CODE = 0;

// Notes the hand-back of a companion that has ended with `code`.
void note_end(std::optional<int> code) {
  if (code == HANDED_BACK_EXIT_CODE) handed_back_through = epoch.load();
}

// Terminates `helper` and waits up to `wait` for it to be gone, so that no new companion starts
// beside it (termination does not wait by itself). One not yet gone is reaped later.
void terminate(HwHelper& helper, std::chrono::milliseconds wait = KILL_WAIT) {
  helper.process.kill_tree();
  (void)helper.process.wait_for(wait);
}

// Ends a companion that failed an exchange. Its input is closed first: one that still reads
// takes that as the program gone, hands its fans back and leaves; one that has not left within
// STOP_GRACE, as after "quit", is terminated (the exit step may end it meanwhile). Its handles
// close with it.
void discard(std::optional<HwHelper>& current) {
  if (current) {
    current->process.stdin_pipe().close();
    auto code = current->process.wait_for(STOP_GRACE);
    if (!code) terminate(*current);
    note_end(code);
  }
  running_pid = -1;
  current.reset();
}

// Under companion_lock, as a request is sent: a new companion, or a silence the companion may have
// taken for a program gone, means the fans it was told to drive may be on their defaults again.
void note_request(bool new_companion) {
  platform::MonoTime now = platform::monotonic_now();
  if (new_companion || (last_request && now - *last_request >= COMPANION_IDLE_HAND_BACK - IDLE_MARGIN)) ++epoch;
  last_request = now;
}

// "quit", then up to `grace` (polled every 50 ms) for it to leave; whether it has.
bool ask_to_quit(HwHelper& helper, std::chrono::milliseconds grace) {
  (void)helper.process.stdin_pipe().write("quit\n");
  std::shared_ptr<platform::Clock> clock = hw_timing().clock;
  auto start = clock->now();
  while (clock->now() - start < grace) {
    if (auto code = helper.process.wait_for(0ms)) {
      note_end(code);
      return true;
    }
    clock->sleep(STOP_POLL);
  }
  return false;
}

// "quit", then it is terminated if it has not left within STOP_GRACE.
void end_companion(HwHelper helper) {
  if (!ask_to_quit(helper, STOP_GRACE)) terminate(helper);
}

std::expected<HwHelper, std::string> start_companion(bool dry) {
  CompanionLocator locate;
  {
    std::lock_guard lock(locator_lock);
    locate = locator;
  }
  auto program = TRY(locate());
  // Finding it may take long (the payload is unpacked): the exit may have begun meanwhile.
  if (companion_starts_closed()) return std::unexpected(HW_EXITING);
  std::vector<std::string> argv = {program};
  if (dry) argv.push_back("--dry");
  auto line = core::build_command_line(argv);
  if (!line) return std::unexpected("Помощник датчиков не запустился: " + line.error());
  platform::SpawnOptions options;
  options.in = platform::Stdio::pipe;
  options.out = platform::Stdio::pipe;
  options.err = platform::Stdio::null;
  auto process = platform::spawn({program, *line, options});
  if (!process) return std::unexpected("Помощник датчиков не запустился: " + process.error());
  return HwHelper{std::move(*process), {}, dry};
}

// One answer line: the bytes up to and including the next line feed, or up to the end of the
// stream. Error texts as hw_request gives them.
std::expected<std::string, std::string> read_answer(HwHelper& helper, std::chrono::milliseconds timeout) {
  platform::Deadline deadline(timeout);
  std::string& buffer = helper.pending;
  for (;;) {
    if (size_t nl = buffer.find('\n'); nl != std::string::npos) {
      std::string line = buffer.substr(0, nl + 1);
      buffer.erase(0, nl + 1);
      return line;
    }
    auto left = deadline.left();
    if (left <= 0ms || !helper.process.stdout_pipe().wait_readable(left))
      return std::unexpected("помощник датчиков не ответил");
    char chunk[READ_BUFFER];
    auto n = TRY(helper.process.stdout_pipe().read(chunk, sizeof chunk));
    if (n == 0) {
      if (buffer.empty()) return std::unexpected("помощник датчиков закрылся");
      return std::exchange(buffer, {});
    }
    buffer.append(chunk, n);
  }
}

}  // namespace

bool hw_dry_mode() {
  if (hw_dry_flag.load()) return true;
  auto env = platform::get_env("QUORVANT_HW_DRY");
  return env && *env == "1";
}

void hw_set_dry(bool on) { hw_dry_flag.exchange(on); }

std::uint64_t companion_epoch() { return epoch.load(); }

bool companion_handed_back(std::uint64_t in_epoch) { return in_epoch <= handed_back_through.load(); }

void set_companion_locator(CompanionLocator l) {
  std::lock_guard lock(locator_lock);
  locator = std::move(l);
}

std::expected<std::string, std::string> hw_request(std::string_view request,
                                                   std::optional<std::chrono::milliseconds> limit) {
  // A copy whose fans another running copy holds only reads: its companion would hand that copy's
  // fans back as it ends.
  bool dry = hw_dry_mode() || !claim_fans();
  std::lock_guard lock(companion_lock);

  if (companion_slot && (has_exited(*companion_slot) || companion_slot->dry != dry)) {
    HwHelper old = std::move(*companion_slot);
    companion_slot.reset();
    running_pid = -1;
    end_companion(std::move(old));
  }
  bool first = !companion_slot;
  if (first && companion_starts_closed()) return std::unexpected(HW_EXITING);
  if (first) {
    auto started = TRY(start_companion(dry));
    companion_slot = std::move(started);
    running_pid = companion_slot->process.pid();
  }

  note_request(first);
  std::string line(request);
  line += '\n';
  if (auto written = companion_slot->process.stdin_pipe().write(line); !written) {
    discard(companion_slot);
    return std::unexpected(written.error());
  }
  HwTiming timing = hw_timing();
  auto wait = first ? timing.first_answer_timeout : timing.answer_timeout;
  if (limit) wait = std::min(wait, *limit);
  auto answer = read_answer(*companion_slot, wait);
  if (!answer) {
    discard(companion_slot);
    return std::unexpected(answer.error());
  }
  if (!core::is_valid_utf8(*answer)) {
    discard(companion_slot);
    return std::unexpected("ответ помощника не в кодировке UTF-8");
  }
  return answer;
}

std::expected<Snapshot, std::string> hw_list(std::optional<std::chrono::milliseconds> limit) {
  std::shared_ptr<platform::Clock> clock = hw_timing().clock;
  {
    std::lock_guard lock(cache_lock);
    // A reading stamped later than now (the clock was replaced) is not trusted either.
    auto asked = clock->now();
    if (cache && asked >= cache->first && asked - cache->first < CACHE_WINDOW) return cache->second;
  }
  auto line = TRY(hw_request("list", limit));
  auto snapshot = read_snapshot(line);
  if (!snapshot) return std::unexpected("ответ помощника не разобран: " + snapshot.error());
  auto taken = clock->now();
  std::lock_guard lock(cache_lock);
  cache.emplace(taken, *snapshot);
  return snapshot;
}

void stop_hw_helper() { (void)stop_hw_helper_within(STOP_LOCK_GRACE + STOP_GRACE); }

bool stop_hw_helper_within(std::chrono::milliseconds budget) {
  platform::Deadline deadline(budget);
  std::unique_lock lock(companion_lock, std::defer_lock);
  bool in_time = lock.try_lock_for(std::min<std::chrono::milliseconds>(STOP_LOCK_GRACE, budget));
  if (!in_time) {
    // A request is in progress with a companion that does not answer: end the process under it,
    // so the request fails at once and releases the lock. The request's own clean-up (the wait
    // for the ended process) is not waited for past the budget: the process is ended already, or
    // none has started yet (a companion still being located), and starts are closed at exit.
    if (int pid = running_pid.load(); pid > 0) platform::kill_process_tree(pid);
    if (!lock.try_lock_for(deadline.left())) return false;
  }
  {
    // The readings were this companion's: the next list asks the next one.
    std::lock_guard cached(cache_lock);
    cache.reset();
  }
  if (!companion_slot) return in_time;
  HwHelper helper = std::move(*companion_slot);
  companion_slot.reset();
  running_pid = -1;
  bool quit = ask_to_quit(helper, std::min(deadline.left(), std::chrono::milliseconds(STOP_GRACE)));
  if (!quit) terminate(helper, std::min(deadline.left(), std::chrono::milliseconds(KILL_WAIT)));
  return in_time && quit;
}

}  // namespace quorvant::hardware
