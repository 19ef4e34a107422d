/*
 * Stores, reads and deletes the one guard record, and tells whether the machine has rebooted since
 * the boot time kept in it. Reading gives an error both for a file that cannot be read and for one
 * that does not parse, so a caller sees a record only when it is complete.
 */
#include "hardware/oc_guard_file.h"

#include "core/json.h"
#include "core/json_record.h"
#include "core/try.h"
#include "platform/boot_time.h"
#include "platform/fs.h"
#include "platform/regular_file.h"
#include "shell/data_dir.h"

namespace quorvant::hardware {
namespace {

// Two readings of one boot's time differ by rounding and clock corrections; this much means
// another boot.
constexpr std::uint64_t REBOOT_AFTER_SECS = 121;

// std::to_string already writes the minus, so only the plus is added: −30 gives "-30".
std::string signed_mhz(std::int32_t value) { return (value < 0 ? "" : "+") + std::to_string(value); }

std::string guard_path() { return shell::data_file_path(OC_GUARD_FILE); }

}  // namespace

std::string guard_step_text(std::string_view phase, std::int32_t core, std::int32_t mem) {
  return std::string(phase) + " " + signed_mhz(core) + "/" + signed_mhz(mem) + " МГц";
}

// A failure to create the directory is not returned; the result is that of the file write alone.
std::expected<void, std::string> write_oc_guard_file(const OcGuard& guard) {
  (void)platform::create_directories(shell::app_data_dir());
  Json record = Json::object();
  record["testing"] = guard.testing;
  record["boot"] = guard.boot;
  record["step"] = guard.step;
  return platform::write_file_atomic(guard_path(), core::to_pretty(record));
}

std::expected<OcGuard, std::string> read_oc_guard_file() {
  auto text = platform::read_regular_file(guard_path(), platform::RECORD_SIZE_LIMIT);
  if (!text) return std::unexpected(text.error().message);
  auto json = TRY(core::parse_json_strict(*text, OC_GUARD_FILE));
  auto doc = core::JsonDocument::of(json);
  auto record = core::JsonRecord::argument(doc, doc.root(), "struct Guard", {"testing", "boot", "step"});
  OcGuard guard;
  record.required("testing", core::json_read::boolean, guard.testing)
      .required("boot", core::json_read::u64, guard.boot)
      .required("step", core::json_read::text, guard.step);
  // Checked before returning, so the default testing = true cannot stand in for a key that failed
  // to read.
  if (!record) return std::unexpected(*record.error());
  return guard;
}

void remove_oc_guard_file() { (void)platform::remove_file(guard_path()); }

bool rebooted_since(std::uint64_t recorded_boot) {
  std::uint64_t now = platform::boot_time_secs();
  // The smaller value is subtracted from the larger because unsigned subtraction would wrap. With
  // 1000 recorded, 1120 is still the same boot, while 1121 or 879 means another.
  return (now > recorded_boot ? now - recorded_boot : recorded_boot - now) >= REBOOT_AFTER_SECS;
}

}  // namespace quorvant::hardware
