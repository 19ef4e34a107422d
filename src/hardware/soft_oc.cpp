/*
 * Runs the soft overclocking search as a background job. oc_soft_start_body takes the running flag
 * and starts soft_oc_worker, which picks a real or a dry card, lets search raise the core offset
 * and then the memory offset, and gives the outcome to finish. A cancel travels through
 * soft_oc_cancel, which is looked at between steps and during a load test. The running flag is
 * cleared only after finish, under search_end_mutex, so stop_soft_oc_within can wait for the
 * complete hand-back.
 */
#include "hardware/soft_oc.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

#include "core/json.h"
#include "core/json_record.h"
#include "core/try.h"
#include "hardware/exit_gate.h"
#include "hardware/fan_claim.h"
#include "hardware/hwmon.h"
#include "hardware/oc_apply.h"
#include "hardware/oc_guard_file.h"
#include "hardware/oc_state.h"
#include "hardware/soft_oc_load_test.h"
#include "platform/boot_time.h"
#include "shell/background.h"
#include "shell/events.h"

namespace quorvant::hardware {
namespace {

using Pair = std::pair<std::int32_t, std::int32_t>;  // core, memory (MHz)
using Outcome = std::expected<Pair, std::string>;

// Fields other than the two offsets keep the defaults of OcSettings.
OcSettings test_settings(std::int32_t core, std::int32_t mem) {
  OcSettings s;
  s.core_offset = core;
  s.mem_offset = mem;
  return s;
}

// The result is dropped, so an event that cannot be delivered does not end the search.
void emit_soft(const Json& event) { (void)shell::emit_event("oc-soft-event", event); }

Json done_event(std::int32_t core, std::int32_t mem, const std::string& reason) {
  return Json{{"ev", "done"}, {"core", core}, {"mem", mem}, {"reason", reason}};
}

// Applies inside the exit gate, so that no step's clocks change behind the exit's hand-back.
std::expected<void, std::string> gated_apply(GpuCard& card, const OcSettings& settings) {
  // The named object lives until the return, so the apply runs while the entry is held; a refused
  // entry returns before the card is touched.
  auto work = TRY(enter_hw_work());
  return card.apply(settings);
}

// State of one search. best_core and best_mem hold the last offsets that passed; n counts
// announced steps and may end below total, because a phase stops at its first failure. The card
// and the plan are references and must outlive it.
struct Search {
  GpuCard& card;
  const SoftPlan& plan;
  std::stop_token stop;
  std::int32_t best_core = 0;
  std::int32_t best_mem = 0;
  std::uint32_t n = 0;
  std::uint32_t total = 0;

  // Reports the cancel only after the reset worked; a failed reset is returned as an error, which
  // finish reports instead.
  Outcome cancelled() {
    TRY(card.reset());
    emit_soft(done_event(0, 0, "cancel"));
    return Pair{0, 0};
  }

  // The guard file is on disk before the clocks change; without it the step does not run.
  std::expected<void, std::string> announce(const char* phase, std::int32_t core, std::int32_t mem) {
    ++n;
    auto written = write_oc_guard_file({true, platform::boot_time_secs(), guard_step_text(phase, core, mem)});
    if (!written) return std::unexpected("Не записался файл защиты разгона: " + written.error());
    emit_soft(Json{{"ev", "step"}, {"phase", phase}, {"core", core}, {"mem", mem}, {"n", n}, {"total", total}});
    return {};
  }

  // One step: nothing when it passed or failed (`passed` tells), else the search's end.
  std::optional<Outcome> step(const char* phase, std::int32_t core, std::int32_t mem, bool& passed) {
    // The order matters: guard file, then clocks, then test. An error in one of them ends the
    // whole search, and finish resets the card.
    TRY(announce(phase, core, mem));
    TRY(gated_apply(card, test_settings(core, mem)));
    auto test = TRY(run_load_test(plan.test_secs, stop));
    // A tool that could not run says nothing about the clocks, so this ends the search and does
    // not count as a failed step.
    if (test.reason == "error") return std::unexpected("Тест видеокарты не запустился");
    // Only a test that ran its full time without errors passes; "crash" fails even with an error
    // count of 0.
    passed = test.errors == 0 && test.reason == "time";
    emit_soft(Json{{"ev", "tested"}, {"core", core}, {"mem", mem}, {"ok", passed}, {"errors", test.errors}, {"reason", test.reason}});
    // Without this a test cut short by a cancel would pass for an ordinary failure and the search
    // would go on. After a passed step, the loop in phase looks at the flag before the next one.
    if (!passed && soft_oc_cancel.load()) return cancelled();
    return std::nullopt;
  }

  // Runs one phase; an outcome when the search ends inside it.
  std::optional<Outcome> phase(const char* name, std::int32_t limit, std::int32_t step_mhz, bool core_phase) {
    if (limit <= 0 || step_mhz > limit) return std::nullopt;
    for (std::int32_t x = step_mhz; x <= limit; x += step_mhz) {
      if (soft_oc_cancel.load()) return cancelled();
      bool passed = false;
      // With a limit of 150 and a step of 15 this tries 15, 30 and so on; if 90 fails, the best
      // stays 75. The other offset is held at its best value so far, which is 0 for memory during
      // the core phase.
      if (auto end = step(name, core_phase ? x : best_core, core_phase ? best_mem : x, passed)) return end;
      // A failure ends only this phase, with the last passed offset kept.
      if (!passed) break;
      (core_phase ? best_core : best_mem) = x;
    }
    return std::nullopt;
  }
};

std::uint32_t steps_of(std::int32_t limit, std::int32_t step) {
  // Whole steps that fit, as the loop in phase takes them: 100 by 30 gives 3 (30, 60, 90). The
  // test of step also keeps the division from a zero divisor.
  return limit > 0 && step > 0 ? static_cast<std::uint32_t>(limit / step) : 0;
}

Outcome search(GpuCard& card, const SoftPlan& plan, std::stop_token stop) {
  GpuState state = card.state();
  // A card that reports no range gets a top of 0, which makes phase skip that offset.
  std::int32_t core_top = state.core_offset_range ? state.core_offset_range->second : 0;
  std::int32_t mem_top = state.mem_offset_range ? state.mem_offset_range->second : 0;
  std::int32_t core_limit = std::min(core_top, plan.core_max);
  std::int32_t mem_limit = std::min(mem_top, plan.mem_max);
  // One adjustable offset is enough to go on; the search is refused only when neither has room.
  if (core_limit <= 0 && mem_limit <= 0) return std::unexpected("Смещения частот недоступны для этой карты");
  core_limit = std::min(core_limit, OC_OFFSET_LIMITS.core_max);
  mem_limit = std::min(mem_limit, OC_OFFSET_LIMITS.mem_max);

  Search s{card, plan, stop};
  s.total = steps_of(core_limit, plan.core_step) + steps_of(mem_limit, plan.mem_step);
  // The core goes first because the memory steps run on top of the best core offset.
  if (auto end = s.phase("core", core_limit, plan.core_step, true)) return *end;
  if (auto end = s.phase("mem", mem_limit, plan.mem_step, false)) return *end;
  // The last step tried may have failed with its offsets still on the card, so the best pair is
  // applied again before it is reported.
  TRY(gated_apply(card, test_settings(s.best_core, s.best_mem)));
  emit_soft(done_event(s.best_core, s.best_mem, "ok"));
  return Pair{s.best_core, s.best_mem};
}

void finish(GpuCard& card, bool dry, const Outcome& outcome) {
  remove_oc_guard_file();
  if (outcome) {
    auto [core, mem] = *outcome;
    OcSettings best = test_settings(core, mem);
    if (dry) set_dry_settings(best);
    // A cancel arrives here as 0/0, as does a search in which nothing passed; both are recorded as
    // no settings applied.
    set_applied_settings(core == 0 && mem == 0 ? std::nullopt : std::optional<OcSettings>(best));
    return;
  }
  (void)card.reset();
  // search sends its own done event for "ok" and "cancel" but not for errors, so this one
  // completes the set.
  emit_soft(done_event(0, 0, "error: " + outcome.error()));
}

// The running search's job, so that the exit can have its tool ended at once.
std::atomic<shell::JobId> soft_job{0};

// Told when the search's worker has ended, for an exit that waits for it.
std::mutex search_end_mutex;
std::condition_variable search_ended;

}  // namespace

std::expected<std::uint64_t, std::string> read_soft_test_secs(const Json& plan) {
  auto doc = core::JsonDocument::of(plan);
  auto record = core::JsonRecord::argument(doc, doc.root(), "struct SoftPlanArgs", {"testSecs"});
  std::optional<std::uint64_t> secs;
  record.optional("testSecs", core::json_read::u64, secs);
  if (!record) return std::unexpected(*record.error());
  if (!secs) return 30;
  // For example 5 becomes 10 and 1000 becomes 300.
  return std::clamp<std::uint64_t>(*secs, 10, 300);
}

std::expected<void, std::string> oc_soft_start_body(const SoftPlan& plan) {
  // Done before the running flag is taken, so a refused claim leaves the flag as it was.
  if (!hw_dry_mode()) TRY(claim_fans());  // its steps write the fan mode too
  // The exchange tests and sets in one act, so of two simultaneous callers only one gets past it.
  if (soft_oc_running.exchange(true)) return std::unexpected("Мягкий разгон уже идёт");
  // Cleared only by the caller that won the flag; a refused second start cannot wipe out a cancel
  // meant for the running search.
  soft_oc_cancel.store(false);
  soft_job = shell::start_background("soft-oc", [plan](std::stop_token stop) { soft_oc_worker(plan, stop); });
  return {};
}

void oc_soft_stop_body() { soft_oc_cancel.store(true); }

void soft_oc_worker(const SoftPlan& plan, std::stop_token stop) {
  // Also fires at once when the stop was requested before this line.
  std::stop_callback cancel(stop, [] { soft_oc_cancel.store(true); });
  bool dry = hw_dry_mode();
  std::unique_ptr<GpuCard> card = dry ? std::unique_ptr<GpuCard>(std::make_unique<DryCard>(plan.gpu))
                                      : std::make_unique<NvidiaCard>(plan.gpu);
  Outcome outcome = search(*card, plan, stop);
  finish(*card, dry, outcome);
  {
    // Changing the flag under the mutex keeps a waiter that has just tested it from missing the
    // notification.
    std::lock_guard lock(search_end_mutex);
    soft_oc_running.store(false);
  }
  search_ended.notify_all();
}

bool stop_soft_oc_within(std::chrono::milliseconds limit) {
  if (!soft_oc_running.load()) return true;
  soft_oc_cancel.store(true);
  shell::request_background_stop(soft_job.load());  // a tool that ignores "stop" is ended now
  std::unique_lock lock(search_end_mutex);
  // The flag is tested before the first wait, so a search that has ended meanwhile costs no time;
  // false means the limit ran out first.
  return search_ended.wait_for(lock, limit, [] { return !soft_oc_running.load(); });
}

}  // namespace quorvant::hardware
