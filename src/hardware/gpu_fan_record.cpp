#include "hardware/gpu_fan_record.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/path_text.h"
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
#include "platform/regular_file.h"
#include "shell/background.h"
#include "shell/data_dir.h"
#include "shell/machine_data_dir.h"

namespace quorvant::hardware {
namespace {

// A card as the record names it: by the UUID the driver keeps for it whatever order it lists the
// cards in, and by the index it had then, which alone names it where the driver gave no UUID.
struct CardId {
  std::uint32_t index = 0;
  std::string uuid;  // empty: the driver gave none
  std::pair<std::string, std::uint32_t> identity() const { return {uuid, uuid.empty() ? index : 0}; }
  bool operator<(const CardId& other) const { return identity() < other.identity(); }
  std::string name() const { return uuid.empty() ? std::to_string(index) : uuid; }
};

struct Holds {
  std::string uuid;  // the card's, read when its first hold was taken
  bool fixed = false;
  int curves = 0;
  bool any() const { return fixed || curves > 0; }
};

// Cards whose fans may still be manual with nothing driving them: an earlier run's, and this
// run's whose hand-back failed. They stay on record until they are handed back.
struct Waiting {
  bool every_card = false;  // the earlier record could not be read: every card NVML lists
  std::set<CardId> cards;
  bool empty() const { return !every_card && cards.empty(); }
};

// Lock order: record_lock, then the NVML calls of a hand-back.
std::mutex record_lock;
bool taken_over = false;                   // under record_lock: the record is this process's now
bool per_user_left = false;                // under record_lock: an older version's record in the user's data folder, its cards waiting
std::map<std::uint32_t, Holds> holds;      // under record_lock
Waiting waiting;                           // under record_lock
bool left_pending = false;                 // under record_lock: an earlier run's cards are not all back or driven again
std::optional<std::string> left_ended;     // under record_lock: how that run ended ("Quorvant закрылась", ...)
std::optional<std::string> left_notice;    // under record_lock: what became of its cards
bool left_returned = false;                // under record_lock: a card of the earlier run's went automatic
std::set<std::uint32_t> left_taken;        // under record_lock: its cards this run drives now for a new duty, by index
bool retrying = false;                     // under record_lock: the retry job runs
std::optional<std::string> record_folder;  // under record_lock: settled by the first use

// Under record_lock: the record lives in the machine-wide folder, so whatever copy holds the fans
// next finds it, whoever its user is; the folder is made the program's own before its first use.
// Should that fail (a planted file that cannot be set aside), the user's data folder keeps the
// record instead: nothing planted there locks the owner out of fan control.
const std::string& record_folder_of_this_run() {
  if (!record_folder) {
    auto own = shell::own_machine_data_dir();
    if (!own)
      hw_log("Общая папка данных недоступна (" + own.error() +
             "): отметка о вентиляторах видеокарты ведётся в папке пользователя");
    record_folder = own ? *own : shell::app_data_dir();
  }
  return *record_folder;
}

std::string record_path() { return core::join_path(record_folder_of_this_run(), GPU_FAN_RECORD_FILE); }

// Where older versions kept it; nothing when that is the same place.
std::optional<std::string> per_user_record_path() {
  std::string path = shell::data_file_path(GPU_FAN_RECORD_FILE);
  if (path == record_path()) return std::nullopt;
  return path;
}

// What an earlier run left: its boot time and its cards; nothing when there is no record.
struct LeftRecord {
  std::uint64_t boot = 0;
  Waiting cards;
  bool per_user = false;  // read (also) from the user's data folder
};

// The record's "cards" (indexes) with "uuids" (a UUID or null for each, where the driver gave them).
std::set<CardId> recorded_cards(const Json& record) {
  std::set<CardId> out;
  auto cards = record.find("cards");
  if (cards == record.end() || !cards->is_array()) return out;
  auto uuids = record.find("uuids");
  bool named = uuids != record.end() && uuids->is_array() && uuids->size() == cards->size();
  for (size_t i = 0; i < cards->size(); ++i) {
    const Json& c = (*cards)[i];
    if (!c.is_number_unsigned() || c.get<std::uint64_t>() > UINT32_MAX) continue;
    CardId card{c.get<std::uint32_t>(), {}};
    if (named && (*uuids)[i].is_string() && is_card_uuid_text((*uuids)[i].get<std::string>()))
      card.uuid = (*uuids)[i].get<std::string>();
    out.insert(std::move(card));
  }
  return out;
}

std::optional<LeftRecord> read_left_record(const std::string& path) {
  auto text = platform::read_regular_file(path, platform::RECORD_SIZE_LIMIT);
  // Unreadable (no regular file: a folder, a link, a pipe; too large; no access) or unparsable: the
  // fans of every card may be manual, so every card is handed back.
  LeftRecord left{platform::boot_time_secs(), {true, {}}};
  if (!text) return text.error().kind == platform::FileReadErrorKind::not_found ? std::nullopt : std::optional(left);
  auto json = core::parse_json_strict(*text, GPU_FAN_RECORD_FILE);
  if (!json || !json->is_object()) return left;
  left.cards.every_card = false;
  if (auto boot = json->find("boot"); boot != json->end() && boot->is_number_unsigned()) left.boot = boot->get<std::uint64_t>();
  if (auto all = json->find("all"); all != json->end() && *all == true) left.cards.every_card = true;
  left.cards.cards = recorded_cards(*json);
  return left;
}

// Both places' records as one: every card of each, and the earlier boot.
std::optional<LeftRecord> read_left_records() {
  auto left = read_left_record(record_path());
  auto per_user = per_user_record_path();
  auto older = per_user ? read_left_record(*per_user) : std::nullopt;
  if (!older) return left;
  older->per_user = true;
  if (!left) return older;
  left->boot = std::min(left->boot, older->boot);
  left->cards.every_card = left->cards.every_card || older->cards.every_card;
  left->cards.cards.insert(older->cards.cards.begin(), older->cards.cards.end());
  left->per_user = true;
  return left;
}

// The record at `path` goes; what is no file (a folder, a link to one) is moved aside whole, so
// that the next record can be written in its place. Whether nothing is left there.
bool remove_record_file(const std::string& path) {
  if (platform::remove_file(path) || !platform::path_exists(path)) return true;
  const std::string aside = path + ".unreadable";
  (void)platform::remove_all(aside);
  return platform::rename_path(path, aside).has_value();
}

// Under record_lock: the card at `index` now, by its UUID where the driver gives one.
CardId card_at(std::uint32_t index) {
  if (auto held = holds.find(index); held != holds.end() && !held->second.uuid.empty()) return {index, held->second.uuid};
  return {index, nvml_device_uuid(nvml_library(), index).value_or("")};
}

// Under record_lock: the cards held and waiting, written out (or the record removed when none is
// left); once that is done an older version's record in the user's data folder goes too.
std::expected<void, std::string> write_record() {
  std::set<CardId> cards = waiting.cards;
  for (const auto& [index, h] : holds)
    if (h.any()) cards.insert({index, h.uuid});
  if (cards.empty() && !waiting.every_card) {
    (void)remove_record_file(record_path());
  } else {
    Json record = Json::object();
    record["boot"] = platform::boot_time_secs();
    Json indexes = Json::array(), uuids = Json::array();
    for (const CardId& card : cards) {
      indexes.push_back(card.index);
      uuids.push_back(card.uuid.empty() ? Json(nullptr) : Json(card.uuid));
    }
    record["cards"] = indexes;
    if (std::any_of(cards.begin(), cards.end(), [](const CardId& c) { return !c.uuid.empty(); })) record["uuids"] = uuids;
    if (waiting.every_card) record["all"] = true;
    TRY(platform::write_file_atomic(record_path(), core::to_pretty(record)));
  }
  if (per_user_left) per_user_left = !remove_record_file(*per_user_record_path());
  return {};
}

// The index at which the driver lists `card` now (`uuids`: the UUID of each listed card, empty
// where it gives none): by its UUID; by its index where the record has none or the driver gives
// none for any card.
std::optional<std::uint32_t> listed_index(const CardId& card, const std::vector<std::string>& uuids) {
  if (!card.uuid.empty()) {
    if (auto at = std::find(uuids.begin(), uuids.end(), card.uuid); at != uuids.end())
      return static_cast<std::uint32_t>(at - uuids.begin());
    if (std::any_of(uuids.begin(), uuids.end(), [](const std::string& u) { return !u.empty(); })) return std::nullopt;
  }
  if (card.index < uuids.size()) return card.index;
  return std::nullopt;
}

// Under record_lock: hands back the cards waiting; error: why some are still waiting.
std::expected<void, std::string> hand_back_waiting() {
  if (waiting.empty()) return {};
  const NvmlLibrary& lib = nvml_library_retried();
  auto listed = lib.ok ? nvml_listed_devices(lib) : std::nullopt;
  if (!listed) return std::unexpected("драйвер NVIDIA не готов");
  std::vector<std::string> uuids;
  for (std::uint32_t index = 0; index < *listed; ++index) uuids.push_back(nvml_device_uuid(lib, index).value_or(""));
  std::set<CardId> cards = waiting.cards;
  for (std::uint32_t index = 0; waiting.every_card && index < *listed; ++index) cards.insert({index, uuids[index]});
  waiting = {};
  std::string why;
  for (const CardId& card : cards) {
    auto index = listed_index(card, uuids);
    if (!index) {
      why = "драйвер не видит видеокарту " + card.name();
      waiting.cards.insert(card);
      continue;
    }
    // A card this run drives now for a new duty is handed back when this run lets it go.
    if (auto held = holds.find(*index); held != holds.end() && held->second.any()) {
      if (left_pending) left_taken.insert(*index);
      continue;
    }
    auto back = gpu_fans_to_automatic(*index);
    if (back) {
      left_returned = left_returned || left_pending;
      continue;
    }
    waiting.cards.insert({*index, card.uuid});
    why = back.error();
  }
  if (why.empty()) return {};
  return std::unexpected(why);
}

// What became of an earlier run's cards, for the notice.
std::string hand_back_text(const std::expected<void, std::string>& outcome) {
  if (!outcome) return "Вернуть их в автоматический режим пока не удалось (" + outcome.error() + "); Quorvant пробует снова.";
  if (left_taken.empty()) return "Вентиляторы возвращены в автоматический режим.";
  std::string cards;
  for (std::uint32_t index : left_taken) cards += (cards.empty() ? "" : ", ") + std::to_string(index);
  cards = (left_taken.size() == 1 ? "видеокарты " : "видеокарт ") + cards;
  const std::string taken = " Quorvant теперь управляет по новой ручной настройке и вернёт их в автоматический режим, когда она будет снята.";
  if (!left_returned) return "Вентиляторами " + cards + taken;
  return "Вентиляторы возвращены в автоматический режим, кроме " + cards + ": ими" + taken;
}

void start_retry_job();

// Under record_lock: the notice of the earlier run's cards says what became of them after a
// hand-back with `outcome`; logged when it changes.
void renotice(const std::expected<void, std::string>& outcome) {
  if (!left_ended) return;
  std::string notice =
      *left_ended + ", когда вентиляторы видеокарты работали в ручном режиме. " + hand_back_text(outcome);
  if (notice == left_notice) return;
  left_notice = notice;
  hw_log("Вентиляторы видеокарты: " + notice);
  set_gpu_fan_notice(notice);
}

// Under record_lock, after a hand-back of the cards waiting: the record and the notice follow.
std::expected<void, std::string> note_hand_back(std::expected<void, std::string> outcome) {
  // What cannot be rewritten (a folder) goes once all is back; a record file is replaced whole.
  if (outcome && !platform::is_regular_file(record_path())) (void)remove_record_file(record_path());
  (void)write_record();
  if (left_pending) {
    renotice(outcome);
    left_pending = !outcome;
  }
  if (!outcome) start_retry_job();
  return outcome;
}

// Under record_lock, once a hold on card `index` went: an earlier run's card that this run drove
// for a new duty and now holds no more is automatic again (`back`), and the notice says so, or
// what keeps the others waiting, tried once more; or its hand-back failed, and it waits with them.
void note_let_go(std::uint32_t index, const std::expected<void, std::string>& back) {
  if (holds.contains(index) || !left_taken.erase(index)) return;
  left_returned = left_returned || back.has_value();
  if (back && left_pending) {
    (void)note_hand_back(hand_back_waiting());
    return;
  }
  left_pending = left_pending || !back;
  renotice(back);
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
  auto left = read_left_records();
  if (left && hw_dry_mode()) return;  // no card is touched in dry mode; the record waits for a later start
  taken_over = true;
  if (!left) return;
  per_user_left = left->per_user;
  left_pending = true;
  left_ended = rebooted_since(left->boot) ? "ПК перезагрузился" : "Quorvant закрылась";
  waiting.every_card = waiting.every_card || left->cards.every_card;
  waiting.cards.insert(left->cards.cards.begin(), left->cards.cards.end());
  (void)note_hand_back(hand_back_waiting());
}

// Under record_lock: one hold of `holder` on card `index` goes.
void let_go(std::uint32_t index, FanHolder holder) {
  auto it = holds.find(index);
  if (it == holds.end()) return;
  if (holder == FanHolder::fixed)
    it->second.fixed = false;
  else if (it->second.curves > 0)
    --it->second.curves;
  if (!it->second.any()) holds.erase(it);
}

}  // namespace

std::expected<void, std::string> hold_gpu_fans(std::uint32_t index, FanHolder holder) {
  TRY(claim_fans());
  std::lock_guard lock(record_lock);
  take_over();
  if (!waiting.empty()) (void)note_hand_back(hand_back_waiting());  // the driver may be ready by now
  Holds& h = holds[index];
  const Holds before = h;
  if (!before.any()) h.uuid = card_at(index).uuid;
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
  if (!holds.contains(index)) return;
  let_go(index, holder);
  if (holds.contains(index)) return;
  (void)write_record();
  note_let_go(index, {});
}

std::expected<void, std::string> hand_back_gpu_fans(std::uint32_t index, FanHolder holder) {
  auto back = gpu_fans_to_automatic(index);
  std::lock_guard lock(record_lock);
  const CardId card = card_at(index);
  if (back) {
    waiting.cards.erase(card);
    waiting.cards.erase(CardId{index, {}});  // as an older record names it
  } else {
    waiting.cards.insert(card);
    start_retry_job();
  }
  let_go(index, holder);
  (void)write_record();
  note_let_go(index, back);
  return back;
}

bool gpu_fans_on_record(std::uint32_t index) {
  std::lock_guard lock(record_lock);
  auto it = holds.find(index);
  return (it != holds.end() && it->second.any()) || waiting.every_card || waiting.cards.contains(card_at(index)) ||
         waiting.cards.contains(CardId{index, {}});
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
  left_pending = false;
  left_ended.reset();
  left_notice.reset();
  left_returned = false;
  left_taken.clear();
  per_user_left = false;
  record_folder.reset();
  set_gpu_fan_notice(std::nullopt);
  forget_fans_claim();
}

}  // namespace quorvant::hardware
