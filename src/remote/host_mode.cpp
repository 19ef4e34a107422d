#include "remote/host_mode.h"

#include <system_error>
#include <thread>

#include "core/text.h"
#include "core/try.h"
#include "core/wipe.h"
#include "platform/clock.h"
#include "platform/machine_lock.h"
#include "platform/maintenance_firewall.h"
#include "remote/account.h"
#include "remote/code.h"
#include "remote/host_admission.h"
#include "remote/host_mode_internet.h"
#include "remote/host_state.h"
#include "remote/service_log.h"
#include "shell/background.h"
#include "shell/elevation.h"

namespace quorvant::remote {
namespace {

constexpr std::chrono::milliseconds CLAIM_WAIT{2000};
constexpr std::chrono::milliseconds CLAIM_RETRY{100};

core::Locked<HostModeOptions>& options_slot() {
  static core::Locked<HostModeOptions> options;
  return options;
}

HostModeOptions current_options() {
  auto& slot = options_slot();
  std::lock_guard held(slot.mutex);
  return slot.value;
}

// What a start hands on after the host lock: the listener goes to its thread.
struct Started {
  HostState state;
  platform::TcpListener listener;
};

struct Listening {
  platform::TcpListener listener;
  std::uint16_t port = 0;
};

// TCP HOST_PORT, else a port the system picks.
std::expected<Listening, std::string> bind_lan_listener() {
  auto listener = platform::TcpListener::bind({"0.0.0.0", HOST_PORT});
  if (!listener) listener = platform::TcpListener::bind({"0.0.0.0", 0});
  if (!listener) return std::unexpected("Порт не открылся: " + listener.error().message);
  auto bound = listener->local_address();
  if (!bound) return std::unexpected(bound.error().message);
  return Listening{std::move(*listener), bound->port};
}

std::shared_ptr<HostShared> new_shared(const p2p::PairingKeys& keys, const HostModeOptions& options) {
  auto shared = std::make_shared<HostShared>();
  shared->bridge = std::make_shared<EventOwnerBridge>(options.bridge);
  shared->psk = keys.psk;
  shared->clock = options.clock;
  shared->timing = options.timing;
  shared->gate = std::make_shared<HandshakeGate>(options.timing.handshake_total);
  shared->throttle.set_pause(options.throttle_pause);
  shared->throttle.set_starts(options.handshake_starts, options.starts_clock);
  return shared;
}

void wipe_keys(p2p::PairingKeys& keys) {
  core::wipe(keys.psk);
  core::wipe(keys.host_seed);
  core::wipe(keys.client_seed);
  core::wipe(keys.record_key);
}

// The machine's maintenance mode for this copy. Another copy's start-up clean-up holds it for a
// moment, so a held claim is asked for again for a while before the refusal.
std::expected<platform::MachineLock, std::string> claim_mode() {
  platform::Deadline deadline(CLAIM_WAIT);
  for (;;) {
    auto taken = platform::MachineLock::try_acquire(platform::HOST_RULES_LOCK);
    if (!taken) return std::unexpected("Не удалось занять режим обслуживания: " + taken.error());
    if (*taken) return std::move(**taken);
    if (deadline.passed()) return std::unexpected(MODE_HELD_ELSEWHERE);
    std::this_thread::sleep_for(CLAIM_RETRY);
  }
}

// Steps after the running check, under the host lock: the claim, rules, listener, code, keys,
// internet.
std::expected<Started, std::string> start_locked(const std::optional<std::string>& relay) {
  platform::MachineLock claim = TRY(claim_mode());
  bool elevated = shell::is_elevated();
  std::expected<void, std::string> rules = {};
  if (elevated) rules = platform::firewall_rules({.tcp = true, .port = HOST_PORT, .udp = true});
  Listening listening = TRY(bind_lan_listener());
  if (listening.port != HOST_PORT && elevated)
    rules = platform::firewall_rules({.tcp = true, .port = listening.port, .udp = true});
  std::optional<std::string> note;
  if (!elevated) note = NO_ADMIN_NOTE;
  else if (!rules) note = "Правило брандмауэра не добавлено: " + rules.error();

  std::string code = generate_code(PAIRING_CODE_ALPHABET, PAIRING_CODE_LENGTH);
  p2p::PairingKeys keys = p2p::derive_pairing_key(code);
  HostModeOptions options = current_options();
  auto shared = new_shared(keys, options);
  auto internet = start_host_internet(shared, keys, relay, options);
  wipe_keys(keys);
  if (!internet) service_log_append(SERVICE_LOG_SELF, "Через интернет не включилось: " + internet.error(), false);
  HostState state{std::move(claim), std::move(code), std::move(note), shared, std::nullopt, listening.port, std::nullopt};
  if (internet) state.internet = std::move(*internet);
  return Started{std::move(state), std::move(listening.listener)};
}

// The listener's thread; none when no thread could be made: the mode then runs on without its
// LAN listener, and the internet path still admits.
std::optional<shell::JobId> start_listener(const std::shared_ptr<HostShared>& shared, platform::TcpListener listener) {
  try {
    return shell::start_background("host-lan", [shared, listener = std::move(listener)](std::stop_token) mutable {
      lan_accept(shared, std::move(listener));
    });
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

// Turns the mode off under the host lock; the host loop's completion signal when it ran.
std::shared_ptr<p2p::HostLoopDone> stop_taking() {
  auto& slot = host_slot();
  std::lock_guard held(slot.mutex);
  if (!slot.value) return nullptr;
  HostState state = std::move(*slot.value);
  slot.value.reset();
  state.shared->stop.store(true);
  std::shared_ptr<p2p::HostLoopDone> done;
  if (state.internet) {
    state.internet->stop->store(true);
    state.internet->endpoint->close(0, "off");
    done = state.internet->loop_done;
  }
  if (!state.firewall) (void)platform::firewall_rules({});
  // The listener closes its socket within one poll; "off" answers once the port is free again.
  if (state.listener) shell::wait_background(*state.listener);
  service_log_flush(true);
  service_log_append(SERVICE_LOG_SELF, "Режим обслуживания выключен", true);
  return done;  // `state` goes before the lock is released
}

}  // namespace

core::Locked<std::optional<HostState>>& host_slot() {
  static core::Locked<std::optional<HostState>> slot;
  return slot;
}

void set_host_mode_options(HostModeOptions options) {
  auto& slot = options_slot();
  std::lock_guard held(slot.mutex);
  slot.value = std::move(options);
}

std::expected<HostInfo, std::string> host_start(std::string_view login, std::string_view password,
                                                const std::optional<std::string>& relay) {
  TRY(verify_local_login(login, password));
  std::optional<std::string> relay_text = relay;
  if (relay_text && core::trim_unicode(*relay_text).empty()) relay_text.reset();
  auto& slot = host_slot();
  {
    std::unique_lock held(slot.mutex);
    if (slot.value) {
      held.unlock();
      return host_info_snapshot();
    }
    Started started = TRY(start_locked(relay_text));
    slot.value = std::move(started.state);
    service_log_append(SERVICE_LOG_SELF, "Режим обслуживания включён, порт " + std::to_string(slot.value->port), true);
    // Under the host lock, so that a stop always knows the listener it waits for.
    slot.value->listener = start_listener(slot.value->shared, std::move(started.listener));
  }
  return host_info_snapshot();
}

void host_stop() { (void)stop_taking(); }

void host_stop_for_exit(std::chrono::milliseconds wait) {
  if (auto done = stop_taking()) (void)done->wait(wait);
}

void host_kick() {
  auto& slot = host_slot();
  std::lock_guard held(slot.mutex);
  if (slot.value) slot.value->shared->kick.store(true);
}

}  // namespace quorvant::remote
