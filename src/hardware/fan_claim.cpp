#include "hardware/fan_claim.h"

#include <mutex>
#include <optional>

#include "platform/machine_lock.h"
#include "shell/edition.h"

namespace quorvant::hardware {
namespace {

constexpr const char* FANS_LOCK_NAME = "Quorvant-fans";

std::mutex claim_lock;
std::optional<platform::MachineLock> claim;  // under claim_lock; held until the process ends

}  // namespace

std::expected<void, std::string> claim_fans() {
  // A portable copy has no fan commands: its claim would only keep an installed copy from them.
  if (shell::EDITION.portable) return std::unexpected(shell::INSTALLED_ONLY_MESSAGE);
  std::lock_guard lock(claim_lock);
  if (claim) return {};
  auto taken = platform::MachineLock::try_acquire(FANS_LOCK_NAME);
  if (!taken) return std::unexpected("Не удалось занять управление вентиляторами: " + taken.error());
  if (!*taken) return std::unexpected(FANS_HELD_ELSEWHERE);
  claim = std::move(**taken);
  return {};
}

void forget_fans_claim() {
  std::lock_guard lock(claim_lock);
  claim.reset();
}

}  // namespace quorvant::hardware
