#include "hardware/hwmon.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <set>

#include "core/command_line.h"
#include "core/json.h"
#include "core/line_buffer.h"
#include "core/locked.h"
#include "core/text.h"
#include "core/try.h"
#include "hardware/companion_input.h"
#include "hardware/companion_path.h"
#include "hardware/exit_gate.h"
#include "hardware/fan_claim.h"
#include "hardware/timing.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/process.h"
#include "shell/payloads.h"

namespace quorvant::hardware {
namespace {

using namespace std::chrono_literals;

constexpr size_t READ_BUFFER = 8192;
constexpr std::chrono::milliseconds STOP_GRACE = 3s;
constexpr auto STOP_POLL = 50ms;
constexpr auto CACHE_WINDOW = 800ms;
// How long a terminated companion is waited for; it normally takes milliseconds.
constexpr std::chrono::milliseconds KILL_WAIT = 1s;
// How long the exit waits to close the companion's input while a request is being written to it;
// a write blocked longer is one to a companion that reads nothing, which is ended at the deadline.
constexpr std::chrono::milliseconds INPUT_CLOSE_WAIT{100};
// What a companion started at exit only to hand the fans back leaves of the exit's budget: time to
// terminate it when it is still there.
constexpr std::chrono::milliseconds END_MARGIN{100};
// A gap between two requests this close to the companion's idle hand-back may have let it come.
constexpr auto IDLE_MARGIN = 1s;

// The running companion.
struct HwHelper {
  platform::Process process;  // its input is `input`
  std::shared_ptr<CompanionInput> input;
  core::LineBuffer pending;  // bytes read past the last answer's line feed
  bool dry = false;
};

// The slot's companion as a stop reaches it without the companion lock, which a request stuck
// waiting for an answer holds: its input, to close, and its id, to end it.
struct ReachableCompanion {
  int pid = -1;
  std::shared_ptr<CompanionInput> input;
};

std::atomic<bool> hw_dry_flag{false};

std::timed_mutex companion_lock;
std::optional<HwHelper> companion_slot;  // under companion_lock
core::Locked<ReachableCompanion> reachable;  // the slot's companion, set and cleared under companion_lock
std::optional<platform::MonoTime> last_request;  // under companion_lock: when the last one was sent
std::atomic<std::uint64_t> epoch{0};
std::atomic<std::uint64_t> handed_back_through{0};  // every fan driven in an epoch up to this one is back
// Under companion_lock: the controls a companion was told to drive ("set") and that are not known
// to be back ("default" confirmed, or a companion's end with HANDED_BACK_EXIT_CODE).
std::set<std::string> driven_controls;

// The checked private copy every companion starts from, made at the first start and kept: the copy
// and its check (megabytes read, hashed and written) are the costly part of a start, and a
// hand-back that needs a new companion must not wait on them. It lies in a folder only this program
// writes, held open, so what was checked once is still what starts.
struct KeptProgram {
  std::string located;  // what it was copied from
  shell::PrivateCopy copy;
};
std::optional<KeptProgram> kept_program;  // under companion_lock

std::mutex cache_lock;
std::optional<std::pair<platform::MonoTime, Snapshot>> cache;

std::mutex locator_lock;
CompanionLocator locator = default_companion_program;

bool has_exited(HwHelper& helper) { return helper.process.wait_for(0ms).has_value(); }

// A companion ends with code 0 only once it has handed back every fan it drove, and those that
// companions before it drove (after its input closed, or after "quit").
constexpr int HANDED_BACK_EXIT_CODE = 0;

// Under companion_lock: notes the hand-back of a companion that has ended with `code`.
void note_end(std::optional<int> code) {
  if (code != HANDED_BACK_EXIT_CODE) return;
  handed_back_through = epoch.load();
  driven_controls.clear();
}

// The control a "set <id> <duty>" (drive) or "default <id>" request names.
struct ControlRequest {
  std::string id;
  bool drive = false;
};

std::optional<ControlRequest> control_request(std::string_view request) {
  constexpr std::string_view SET = "set ", DEFAULT = "default ";
  if (request.starts_with(DEFAULT)) return ControlRequest{std::string(request.substr(DEFAULT.size())), false};
  if (!request.starts_with(SET)) return std::nullopt;
  std::string_view rest = request.substr(SET.size());
  return ControlRequest{std::string(rest.substr(0, rest.rfind(' '))), true};
}

// Terminates `helper` and waits up to `wait` for it to be gone, so that no new companion starts
// beside it (termination does not wait by itself). One not yet gone is reaped later. Its group goes
// in one call: a search of every process first would stand between a deadline and the kill.
void terminate(HwHelper& helper, std::chrono::milliseconds wait) {
  helper.process.kill_group();
  (void)helper.process.wait_for(wait);
}

// Ends a companion that failed an exchange by `gone`: its input is closed first, and one that
// still reads takes that as the program gone, hands its fans back and leaves; one still there
// KILL_WAIT before `gone` is terminated then (termination hands nothing back), and waited for until
// `gone`. Its handles close with it.
void discard(std::optional<HwHelper>& current, const platform::Deadline& gone) {
  if (current) {
    (void)current->input->close(gone.left());
    auto code = current->process.wait_for(std::max(gone.left() - KILL_WAIT, 0ms));
    if (!code) terminate(*current, gone.left());
    note_end(code);
  }
  reachable.set({});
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
  (void)helper.input->write("quit\n");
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
  if (!ask_to_quit(helper, STOP_GRACE)) terminate(helper, KILL_WAIT);
}

// A stop that finds a request under way, perhaps stuck waiting for an answer that will not come:
// the companion's input is closed at once, so that it hands its fans back and leaves, and the
// request, seeing its output end, ends it and lets go of `lock`, which is taken by `deadline`. A
// companion still there KILL_WAIT before it is terminated (nothing is handed back then). Whether
// the lock was taken; the request's own clean-up is not waited for past the deadline (none may
// have started yet, a companion still being located, and starts are closed at exit).
bool wait_out_request(std::unique_lock<std::timed_mutex>& lock, const platform::Deadline& deadline) {
  ReachableCompanion running = reachable.get();
  if (running.input) (void)running.input->close(std::max(deadline.left() - KILL_WAIT, 0ms));
  if (lock.try_lock_until(deadline.at() - KILL_WAIT)) return true;
  if (running.pid > 0) platform::kill_process_group(running.pid);
  return lock.try_lock_until(deadline.at());
}

// Under companion_lock: the kept copy of `located` (KeptProgram), made first when there is none of it.
std::expected<std::string, std::string> program_copy(const std::string& located) {
  if (kept_program && kept_program->located == located) return kept_program->copy.path;
  kept_program.reset();
  // The payload folder is writable without elevation: what runs is a copy of the bytes checked.
  auto copy = shell::copy_payload_file(located);
  if (!copy) return std::unexpected("Помощник датчиков не запустился: " + copy.error());
  kept_program = KeptProgram{located, std::move(*copy)};
  return kept_program->copy.path;
}

// Under companion_lock: starts `program` (the kept copy).
std::expected<HwHelper, std::string> spawn_companion(const std::string& program, bool dry) {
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
  auto input = std::make_shared<CompanionInput>(std::move(process->stdin_pipe()));
  return HwHelper{std::move(*process), std::move(input), {}, dry};
}

// Under companion_lock.
std::expected<HwHelper, std::string> start_companion(bool dry) {
  CompanionLocator locate;
  {
    std::lock_guard lock(locator_lock);
    locate = locator;
  }
  auto located = TRY(locate());
  // Finding it may take long (the payload is unpacked): the exit may have begun meanwhile.
  if (companion_requests_closed()) return std::unexpected(HW_EXITING);
  return spawn_companion(TRY(program_copy(located)), dry);
}

// One answer line: the bytes up to and including the next line feed, or up to the end of the
// stream. Each byte read is searched once, however many pieces a long answer comes in. Error
// texts as hw_request gives them.
std::expected<std::string, std::string> read_answer(HwHelper& helper, std::chrono::milliseconds timeout) {
  platform::Deadline deadline(timeout);
  core::LineBuffer& buffer = helper.pending;
  for (;;) {
    if (auto line = buffer.next_line_as_read()) return std::string(*line);
    auto left = deadline.left();
    if (left <= 0ms || !helper.process.stdout_pipe().wait_readable(left))
      return std::unexpected("помощник датчиков не ответил");
    char chunk[READ_BUFFER];
    auto n = TRY(helper.process.stdout_pipe().read(chunk, sizeof chunk));
    if (n == 0) {
      if (auto rest = buffer.last_line_as_read()) return std::string(*rest);
      return std::unexpected("помощник датчиков закрылся");
    }
    buffer.append({chunk, n});
  }
}

// Under companion_lock, at exit, once the companion has ended without handing back what it was
// told to drive (it was killed, or crashed): a new one is started from the kept copy only to send
// "default" for each such control; then its input is closed, so that it leaves as after any
// hand-back. All by `deadline`, which may be only the second the companion before it left unused
// (its termination is quick): one still there at END_MARGIN before is terminated.
void hand_back_through_new_companion(const platform::Deadline& deadline) {
  if (driven_controls.empty() || !kept_program || deadline.left() <= END_MARGIN) return;
  auto started = spawn_companion(kept_program->copy.path, false);
  if (!started) return;
  HwHelper& helper = *started;
  for (auto it = driven_controls.begin(); it != driven_controls.end();) {
    auto wait = deadline.left() - END_MARGIN;
    if (wait <= 0ms || !helper.input->write("default " + *it + "\n")) break;
    auto answer = read_answer(helper, wait);
    if (!answer) break;
    it = companion_confirmed(*answer) ? driven_controls.erase(it) : std::next(it);
  }
  (void)helper.input->close(INPUT_CLOSE_WAIT);
  auto code = helper.process.wait_for(std::max(deadline.left() - END_MARGIN, 0ms));
  if (!code) terminate(helper, deadline.left());
  note_end(code);
}

}  // namespace

bool companion_confirmed(std::string_view answer) {
  auto json = core::parse_json_strict(answer, "answer");
  if (!json || !json->is_object()) return false;
  auto ok = json->find("ok");
  return ok != json->end() && ok->is_boolean() && ok->get<bool>();
}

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

std::expected<std::string, std::string> hw_request(std::string_view request, std::optional<RequestLimit> limit) {
  std::optional<platform::Deadline> ended;
  if (limit) ended.emplace(limit->ended);
  // A copy whose fans another running copy holds only reads: its companion would hand that copy's
  // fans back as it ends.
  bool dry = hw_dry_mode() || !claim_fans();
  std::lock_guard lock(companion_lock);
  // The exit has closed the companion's input: it is handing its fans back and leaving.
  if (companion_requests_closed()) return std::unexpected(HW_EXITING);

  if (companion_slot && (has_exited(*companion_slot) || companion_slot->dry != dry)) {
    HwHelper old = std::move(*companion_slot);
    companion_slot.reset();
    reachable.set({});
    end_companion(std::move(old));
  }
  bool first = !companion_slot;
  if (first) {
    auto started = TRY(start_companion(dry));
    companion_slot = std::move(started);
    reachable.set({companion_slot->process.pid(), companion_slot->input});
  }

  note_request(first);
  // A companion that fails the exchange is ended by the caller's limit, else as after "quit".
  auto fail = [&](std::string error) -> std::expected<std::string, std::string> {
    discard(companion_slot, ended.value_or(platform::Deadline(STOP_GRACE + KILL_WAIT)));
    return std::unexpected(std::move(error));
  };
  std::string line(request);
  line += '\n';
  if (auto written = companion_slot->input->write(line); !written) return fail(written.error());
  // The companion may take a duty even if its answer is lost; a dry one drives nothing.
  auto control = dry ? std::nullopt : control_request(request);
  if (control && control->drive) driven_controls.insert(control->id);
  HwTiming timing = hw_timing();
  auto wait = first ? timing.first_answer_timeout : timing.answer_timeout;
  if (limit) wait = std::min(wait, limit->answer);
  auto answer = read_answer(*companion_slot, wait);
  if (!answer) return fail(answer.error());
  if (!core::is_valid_utf8(*answer)) return fail("ответ помощника не в кодировке UTF-8");
  if (control && !control->drive && companion_confirmed(*answer)) driven_controls.erase(control->id);
  return answer;
}

std::expected<Snapshot, std::string> hw_list(std::optional<RequestLimit> limit) {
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

void stop_hw_helper() { (void)stop_hw_helper_within(STOP_GRACE + KILL_WAIT); }

void release_companion_at_exit() {
  close_companion_requests();
  // Without the companion lock, which a request stuck waiting for an answer holds.
  ReachableCompanion running = reachable.get();
  if (running.input) (void)running.input->close(INPUT_CLOSE_WAIT);
}

bool stop_hw_helper_within(std::chrono::milliseconds budget) {
  platform::Deadline deadline(budget);
  std::unique_lock lock(companion_lock, std::try_to_lock);
  if (!lock.owns_lock() && !wait_out_request(lock, deadline)) return false;
  {
    // The readings were this companion's: the next list asks the next one.
    std::lock_guard cached(cache_lock);
    cache.reset();
  }
  if (companion_slot) {
    HwHelper helper = std::move(*companion_slot);
    companion_slot.reset();
    reachable.set({});
    auto grace = std::min(std::max(deadline.left() - KILL_WAIT, 0ms), STOP_GRACE);
    if (!ask_to_quit(helper, grace)) terminate(helper, std::min(deadline.left(), KILL_WAIT));
  }
  if (companion_requests_closed()) hand_back_through_new_companion(deadline);
  return driven_controls.empty();
}

}  // namespace quorvant::hardware
