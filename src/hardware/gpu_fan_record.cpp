#include "hardware/gpu_fan_record.h"

#include <map>
#include <mutex>

#include "core/json.h"
#include "hardware/hw_log.h"
#include "hardware/hwmon.h"
#include "hardware/nvml.h"
#include "hardware/oc_guard_file.h"
#include "hardware/oc_state.h"
#include "platform/boot_time.h"
#include "platform/fs.h"
#include "shell/data_dir.h"

namespace quorvant::hardware {
namespace {

struct Holds {
  bool fixed = false;
  int curves = 0;
  bool any() const { return fixed || curves > 0; }
};

// Lock order: record_lock, then the NVML calls of a take-over.
std::mutex record_lock;
bool taken_over = false;                   // under record_lock: the file is this process's now
std::map<std::uint32_t, Holds> holds;      // under record_lock
std::optional<std::string> left_notice;    // under record_lock: what the take-over handed back

std::string record_path() { return shell::data_file_path(GPU_FAN_RECORD_FILE); }

// What an earlier run left: its boot time and its cards; nothing for a missing or unusable file.
struct LeftRecord {
  std::uint64_t boot = 0;
  std::set<std::uint32_t> cards;
};

std::optional<LeftRecord> read_left_record() {
  auto text = platform::read_file(record_path());
  if (!text) return std::nullopt;
  auto json = core::parse_json_strict(*text, GPU_FAN_RECORD_FILE);
  // Unreadable: the fans of every card may be manual, so every card is handed back.
  LeftRecord left{platform::boot_time_secs(), {}};
  if (!json || !json->is_object()) return left;
  if (auto boot = json->find("boot"); boot != json->end() && boot->is_number_unsigned()) left.boot = boot->get<std::uint64_t>();
  if (auto cards = json->find("cards"); cards != json->end() && cards->is_array())
    for (const auto& c : *cards)
      if (c.is_number_unsigned() && c.get<std::uint64_t>() <= UINT32_MAX) left.cards.insert(c.get<std::uint32_t>());
  return left;
}

// The cards this process holds, written out (or the file removed when none is left).
std::expected<void, std::string> write_record() {
  Json cards = Json::array();
  for (const auto& [index, h] : holds)
    if (h.any()) cards.push_back(index);
  if (cards.empty()) {
    (void)platform::remove_file(record_path());
    return {};
  }
  (void)platform::create_directories(shell::app_data_dir());
  Json record = Json::object();
  record["boot"] = platform::boot_time_secs();
  record["cards"] = std::move(cards);
  return platform::write_file_atomic(record_path(), core::to_pretty(record));
}

// Every card of an unusable record: all that NVML counts.
void hand_back(const LeftRecord& left) {
  const NvmlLibrary& lib = nvml_library();
  if (!lib.ok) return;
  std::uint32_t count = nvml_device_count(lib);
  for (std::uint32_t index = 0; index < count; ++index)
    if (left.cards.empty() || left.cards.contains(index)) nvml_fans_to_automatic(index);
}

// Under record_lock.
void take_over() {
  if (taken_over) return;
  auto left = read_left_record();
  if (left && hw_dry_mode()) return;  // no card is touched in dry mode; the record waits for a later start
  taken_over = true;
  if (!left) return;
  hand_back(*left);
  (void)platform::remove_file(record_path());
  left_notice = std::string(rebooted_since(left->boot) ? "ПК перезагрузился" : "Quorvant закрылась") +
                ", когда вентиляторы видеокарты работали в ручном режиме. Вентиляторы возвращены в автоматический режим.";
  hw_log("Запуск: " + *left_notice);
  set_recovered_message(*left_notice);
}

}  // namespace

std::expected<void, std::string> hold_gpu_fans(std::uint32_t index, FanHolder holder) {
  std::lock_guard lock(record_lock);
  take_over();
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

std::set<std::uint32_t> gpu_cards_held(FanHolder holder) {
  std::lock_guard lock(record_lock);
  std::set<std::uint32_t> out;
  for (const auto& [index, h] : holds)
    if (holder == FanHolder::fixed ? h.fixed : h.curves > 0) out.insert(index);
  return out;
}

std::optional<std::string> recover_left_gpu_fans() {
  std::lock_guard lock(record_lock);
  if (taken_over) return std::nullopt;
  take_over();
  return left_notice;
}

void forget_gpu_fan_holds() {
  std::lock_guard lock(record_lock);
  taken_over = false;
  holds.clear();
  left_notice.reset();
}

}  // namespace quorvant::hardware
