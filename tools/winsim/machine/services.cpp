/*
 * Joins two stores into one view of a service: its settings come from the registry, and whether it
 * runs comes from a JSON map keyed by service name. Lookups open the service's key and then search
 * the map, so a map entry without a key yields no service. Changing the start type touches the
 * registry alone, starting or stopping touches the map alone, and deletion clears the registry
 * first and the map second. Names are matched with same_name throughout the map.
 */
#include "machine/services.h"

#include "core/text.h"
#include "platform/winsim/machine_document.h"
#include "platform/name_fold.h"
#include "platform/winsim/registry_tree.h"

namespace winsim {

using namespace quorvant::platform;
using quorvant::Json;
namespace core = quorvant::core;

namespace {

constexpr std::string_view SERVICES_KEY = "SYSTEM\\CurrentControlSet\\Services";
constexpr std::string_view STATE = "services.json";

std::string key_of(std::string_view name) { return std::string(SERVICES_KEY) + "\\" + std::string(name); }

std::uint32_t dword_of(const RegKey& key, std::string_view name, std::uint32_t fallback) {
  auto v = key.value(name);
  if (!v || v->data.size() != 4) return fallback;
  std::uint32_t n = 0;
  // Assembles the bytes from the last to the first, as a DWORD is stored little-endian: 02 00 00
  // 00 gives 2.
  for (int i = 3; i >= 0; --i) n = (n << 8) | static_cast<unsigned char>(v->data[i]);
  // A big-endian value was read in the wrong order above, so its bytes are swapped: 00 00 00 02
  // gives 0x02000000 first and 2 after the swap.
  if (v->type == REG_TYPE_DWORD_BIG_ENDIAN)
    n = (n >> 24) | ((n >> 8) & 0xFF00) | ((n << 8) & 0xFF0000) | (n << 24);
  return n;
}

// A fresh machine runs the automatic services it was set up with (later changes of the start
// type do not start or stop anything).
Json initial_state() {
  // Computed once per process, from the default registry and not from the machine's current one.
  static const Json initial = [] {
    Json running = Json::object();
    RegTree fresh = default_registry();
    const RegNode* services = &fresh.machine;
    // Walks down one key at a time; a missing key turns the pointer null, which then passes
    // through the remaining steps.
    for (std::string_view part : {"SYSTEM", "CURRENTCONTROLSET", "SERVICES"}) services = services ? services->child(part) : nullptr;
    if (services) {
      for (const auto& service : services->subkeys) {
        const RegStoredValue* start = service.find_value("START");
        // Only a Start of 2 (automatic) counts as running; a service with another Start or none is
        // recorded as stopped.
        running[service.name] = start && start->value == reg_dword(2);
      }
    }
    return Json{{"running", running}};
  }();
  return initial;
}

bool is_running(const Json& state, std::string_view name) {
  const Json& running = state["running"];
  for (auto it = running.begin(); it != running.end(); ++it)
    if (quorvant::platform::same_name(it.key(), name)) return it.value().is_boolean() && it.value().get<bool>();
  return false;
}

std::optional<ServiceInfo> read_service(std::string_view name, const Json& state) {
  auto key = reg_open(RegRoot::local_machine, key_of(name));
  if (!key) return std::nullopt;
  ServiceInfo info;
  auto services = reg_open(RegRoot::local_machine, SERVICES_KEY);
  info.name = std::string(name);
  // The caller's name may differ in case, so the spelling stored in the registry replaces it when
  // found.
  for (const auto& stored : services->subkeys().value_or(std::vector<std::string>{}))
    if (quorvant::platform::same_name(stored, name)) info.name = stored;
  auto display = key->value("DisplayName");
  // Drops the last two bytes, the UTF-16 terminator: "ab" stored in 6 bytes is decoded from 4.
  // Without a usable value the key name is shown.
  info.display_name = display && display->data.size() >= 2
                          ? core::decode_utf16le_lossy(std::string_view(display->data).substr(0, display->data.size() - 2))
                          : info.name;
  info.start = dword_of(*key, "Start", 3);
  info.delayed = dword_of(*key, "DelayedAutostart", 0) != 0;
  info.type = dword_of(*key, "Type", 0x10);
  info.running = is_running(state, info.name);
  return info;
}

}  // namespace

std::optional<ServiceInfo> find_service(std::string_view name) {
  // The name is appended to a key path, so a backslash would reach a subkey of a service, and an
  // empty name the services key itself.
  if (name.empty() || name.find('\\') != std::string_view::npos) return std::nullopt;
  return read_service(name, read_machine_document(STATE, initial_state));
}

std::vector<ServiceInfo> list_services() {
  std::vector<ServiceInfo> out;
  Json state = read_machine_document(STATE, initial_state);
  auto services = reg_open(RegRoot::local_machine, SERVICES_KEY);
  if (!services) return out;
  for (const auto& name : services->subkeys().value_or(std::vector<std::string>{}))
    if (auto info = read_service(name, state)) out.push_back(std::move(*info));
  return out;
}

std::expected<void, RegError> set_service_start(std::string_view name, std::uint32_t start, bool delayed) {
  auto key = reg_open(RegRoot::local_machine, key_of(name), RegAccess::read_write);
  if (!key) return std::unexpected(key.error());
  std::expected<void, RegError> done;
  auto stored = reg_batch([&] {
    done = key->set_value("Start", reg_dword(start));
    // DelayedAutostart is written as 0 only where it already exists, so a service that never had
    // the value does not gain one.
    if (done && (delayed || key->value("DelayedAutostart")))
      done = key->set_value("DelayedAutostart", reg_dword(delayed ? 1 : 0));
  });
  // An error from writing a value comes before the result of the batch.
  if (!done) return done;
  return stored;
}

std::expected<void, std::string> set_service_running(std::string_view name, bool running) {
  auto info = find_service(name);
  // A new map entry gets the registry's spelling; a name without a service is recorded as given.
  std::string stored = info ? info->name : std::string(name);
  return update_machine_document(STATE, initial_state, [&](Json& state) {
    Json& map = state["running"];
    if (!map.is_object()) map = Json::object();
    for (auto it = map.begin(); it != map.end(); ++it) {
      if (quorvant::platform::same_name(it.key(), stored)) {
        it.value() = running;
        return;
      }
    }
    map[stored] = running;
  });
}

std::expected<void, RegError> delete_service(std::string_view name) {
  auto deleted = reg_delete_tree(RegRoot::local_machine, key_of(name));
  // When the key could not be deleted, the running state is left untouched.
  if (!deleted) return deleted;
  (void)update_machine_document(STATE, initial_state, [&](Json& state) {
    Json& map = state["running"];
    if (!map.is_object()) return;
    for (auto it = map.begin(); it != map.end(); ++it) {
      if (quorvant::platform::same_name(it.key(), name)) {
        map.erase(it);
        return;
      }
    }
  });
  return {};
}

}  // namespace winsim
