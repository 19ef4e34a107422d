#include "hardware/gpu_fan_record.h"

#include <map>
#include <mutex>

#include "core/json.h"
#include "core/try.h"
#include "hardware/fan_claim.h"
#include "hardware/hw_log.h"
#include "hardware/hwmon.h"
#include "hardware/nvml.h"
#include "hardware/oc_apply.h"
#include "hardware/oc_guard_file.h"
#include "hardware/oc_state.h"
#include "hardware/timing.h"
#include "platform/boot_time.h"
#include "platform/fs.h"
#include "shell/background.h"
#include "shell/data_dir.h"

namespace quorvant::hardware {
namespace {

struct Holds {
  bool fixed = false;
  int curves = 0;
  bool any() const { return fixed || curves > 0; }
};

// Cards whose fans may still be manual with nothing driving them: an earlier run's, and this
// run's whose hand-back failed. They stay on record until they are handed back.
struct Waiting {
  bool every_card = false;  // the earlier record could not be read: every card NVML lists
  std::set<std::uint32_t> cards;
  bool empty() const { return !every_card && cards.empty(); }
};

// Lock order: record_lock, then the NVML calls of a hand-back.
std::mutex record_lock;
bool taken_over = false;                   // under record_lock: the file is this process's now
std::map<std::uint32_t, Holds> holds;      // under record_lock
Waiting waiting;                           // under record_lock
std::optional<std::uint64_t> left_boot;    // under record_lock: the boot of an earlier run's record not yet all handed back
std::optional<std::string> left_notice;    // under record_lock: what the take-over found and did
bool retrying = false;                     // under record_lock: the retry job runs

std::string record_path() { return shell::data_file_path(GPU_FAN_RECORD_FILE); }

// What an earlier run left: its boot time and its cards; nothing when there is no record.
struct LeftRecord {
  std::uint64_t boot = 0;
  Waiting cards;
};

std::optional<LeftRecord> read_left_record() {
  const std::string path = record_path();
  auto text = platform::read_file(path);
  // Unreadable (a folder, a link to one, no access) or unparsable: the fans of every card may be
  // manual, so every card is handed back.
  LeftRecord left{platform::boot_time_secs(), {true, {}}};
  if (!text) return platform::path_exists(path) ? std::optional(left) : std::nullopt;
  auto json = core::parse_json_strict(*text, GPU_FAN_RECORD_FILE);
  if (!json || !json->is_object()) return left;
  left.cards.every_card = false;
  if (auto boot = json->find("boot"); boot != json->end() && boot->is_number_unsigned()) left.boot = boot->get<std::uint64_t>();
  if (auto all = json->find("all"); all != json->end() && *all == true) left.cards.every_card = true;
  if (auto cards = json->find("cards"); cards != json->end() && cards->is_array())
    for (const auto& c : *cards)
      if (c.is_number_unsigned() && c.get<std::uint64_t>() <= UINT32_MAX) left.cards.cards.insert(c.get<std::uint32_t>());
  return left;
}

// The record goes; what is no file (a folder, a link to one) is moved aside whole, so that the next
// record can be written in its place.
void remove_record_file() {
  const std::string path = record_path();
  if (platform::remove_file(path) || !platform::path_exists(path)) return;
  const std::string aside = path + ".unreadable";
  (void)platform::remove_all(aside);
  (void)platform::rename_path(path, aside);
}

// Under record_lock: the cards held and waiting, written out (or the file removed when none is left).
std::expected<void, std::string> write_record() {
  std::set<std::uint32_t> cards = waiting.cards;
  for (const auto& [index, h] : holds)
    if (h.any()) cards.insert(index);
  if (cards.empty() && !waiting.every_card) {
    remove_record_file();
    return {};
  }
  (void)platform::create_directories(shell::app_data_dir());
  Json record = Json::object();
  record["boot"] = platform::boot_time_secs();
  record["cards"] = Json(cards);
  if (waiting.every_card) record["all"] = true;
  return platform::write_file_atomic(record_path(), core::to_pretty(record));
}

// Under record_lock: hands back the cards waiting; error: why some are still waiting.
std::expected<void, std::string> hand_back_waiting() {
  if (waiting.empty()) return {};
  const NvmlLibrary& lib = nvml_library_retried();
  auto listed = lib.ok ? nvml_listed_devices(lib) : std::nullopt;
  if (!listed) return std::unexpected("драйвер NVIDIA не готов");
  std::set<std::uint32_t> cards = waiting.cards;
  for (std::uint32_t index = 0; waiting.every_card && index < *listed; ++index) cards.insert(index);
  waiting = {};
  std::string why;
  for (std::uint32_t index : cards) {
    // A card this run drives now is handed back when this run lets it go.
    if (auto held = holds.find(index); held != holds.end() && held->second.any()) continue;
    auto back = index < *listed ? gpu_fans_to_automatic(index)
                                : std::unexpected("драйвер не видит видеокарту " + std::to_string(index));
    if (back) continue;
    waiting.cards.insert(index);
    why = back.error();
  }
  if (why.empty()) return {};
  return std::unexpected(why);
}

void start_retry_job();

// Under record_lock, after a hand-back of the cards waiting: the record and the notice follow.
std::expected<void, std::string> note_hand_back(std::expected<void, std::string> outcome) {
  // What cannot be rewritten (a folder) goes once all is back; a record file is replaced whole.
  if (outcome && !platform::is_regular_file(record_path())) remove_record_file();
  (void)write_record();
  if (left_boot) {
    std::string notice = std::string(rebooted_since(*left_boot) ? "ПК перезагрузился" : "Quorvant закрылась") +
                         ", когда вентиляторы видеокарты работали в ручном режиме. ";
    notice += outcome ? "Вентиляторы возвращены в автоматический режим."
                      : "Вернуть их в автоматический режим пока не удалось (" + outcome.error() + "); Quorvant пробует снова.";
    if (notice != left_notice) {
      left_notice = notice;
      hw_log("Запуск: " + notice);
      set_recovered_message(notice);
    }
    if (outcome) left_boot.reset();
  }
  if (!outcome) start_retry_job();
  return outcome;
}

void start_retry_job() {
  if (retrying) return;
  retrying = true;
  shell::start_background("gpu-fan-hand-back", [](std::stop_token stop) {
    for (;;) {
      bool go_on = sleep_unless_stopped(stop, hw_timing().hand_back_retry);
      std::lock_guard lock(record_lock);
      if (!go_on || waiting.empty() || note_hand_back(hand_back_waiting())) {
        retrying = false;
        return;
      }
    }
  });
}

// Under record_lock, once this process holds the fans.
void take_over() {
  if (taken_over) return;
  auto left = read_left_record();
  if (left && hw_dry_mode()) return;  // no card is touched in dry mode; the record waits for a later start
  taken_over = true;
  if (!left) return;
  left_boot = left->boot;
  waiting.every_card = waiting.every_card || left->cards.every_card;
  waiting.cards.insert(left->cards.cards.begin(), left->cards.cards.end());
  (void)note_hand_back(hand_back_waiting());
}

}  // namespace

std::expected<void, std::string> hold_gpu_fans(std::uint32_t index, FanHolder holder) {
  TRY(claim_fans());
  std::lock_guard lock(record_lock);
  take_over();
  if (!waiting.empty()) (void)note_hand_back(hand_back_waiting());  // the driver may be ready by now
  Holds& h = holds[index];
  const Holds before = h;
  if (holder == FanHolder::fixed)
    h.fixed = true;
  else
    ++h.curves;
  if (before.any()) return {};  // on disk already
  if (auto written = write_record(); !written) {
    h = before;
    return std::unexpected("Не записалась отметка о ручном режиме вентиляторов видеокарты: " + written.error());
  }
  return {};
}

void release_gpu_fans(std::uint32_t index, FanHolder holder) {
  std::lock_guard lock(record_lock);
  auto it = holds.find(index);
  if (it == holds.end()) return;
  Holds& h = it->second;
  if (holder == FanHolder::fixed)
    h.fixed = false;
  else if (h.curves > 0)
    --h.curves;
  if (h.any()) return;
  holds.erase(it);
  (void)write_record();
}

std::expected<void, std::string> hand_back_gpu_fans(std::uint32_t index, FanHolder holder) {
  auto back = gpu_fans_to_automatic(index);
  std::lock_guard lock(record_lock);
  if (back) {
    waiting.cards.erase(index);
  } else {
    waiting.cards.insert(index);
    start_retry_job();
  }
  if (auto it = holds.find(index); it != holds.end()) {
    if (holder == FanHolder::fixed)
      it->second.fixed = false;
    else if (it->second.curves > 0)
      --it->second.curves;
    if (!it->second.any()) holds.erase(it);
  }
  (void)write_record();
  return back;
}

bool gpu_fans_on_record(std::uint32_t index) {
  std::lock_guard lock(record_lock);
  auto it = holds.find(index);
  return (it != holds.end() && it->second.any()) || waiting.every_card || waiting.cards.contains(index);
}

std::set<std::uint32_t> gpu_cards_held(FanHolder holder) {
  std::lock_guard lock(record_lock);
  std::set<std::uint32_t> out;
  for (const auto& [index, h] : holds)
    if (holder == FanHolder::fixed ? h.fixed : h.curves > 0) out.insert(index);
  return out;
}

std::expected<void, std::string> hand_back_waiting_gpu_fans() {
  std::lock_guard lock(record_lock);
  if (waiting.empty()) return {};
  return note_hand_back(hand_back_waiting());
}

std::optional<std::string> recover_left_gpu_fans() {
  if (!claim_fans()) return std::nullopt;
  std::lock_guard lock(record_lock);
  if (taken_over) return std::nullopt;
  take_over();
  return left_notice;
}

void forget_gpu_fan_holds() {
  std::lock_guard lock(record_lock);
  taken_over = false;
  holds.clear();
  waiting = {};
  left_boot.reset();
  left_notice.reset();
  forget_fans_claim();
}

}  // namespace quorvant::hardware
