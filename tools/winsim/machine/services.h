// The stand-in's Windows services: their configuration lives where Windows keeps it, under
// HKLM\SYSTEM\CurrentControlSet\Services\<name>; whether each runs is kept in services.json.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.h"

namespace winsim {

struct ServiceInfo {
  std::string name;  // the key's name, as stored
  std::string display_name;
  std::uint32_t start = 3;  // the Start value: 2 automatic, 3 manual, 4 disabled
  bool delayed = false;     // DelayedAutostart
  std::uint32_t type = 0x10;
  bool running = false;
};

// The service `name` (any case), or nothing when its key is missing or unreadable.
std::optional<ServiceInfo> find_service(std::string_view name);

// Every service, in the registry's order.
std::vector<ServiceInfo> list_services();

// Writes Start (and DelayedAutostart) of an existing service.
std::expected<void, quorvant::platform::RegError> set_service_start(std::string_view name, std::uint32_t start, bool delayed);

// Marks the service as running or stopped. Error: the system's text.
std::expected<void, std::string> set_service_running(std::string_view name, bool running);

// Removes the service's key and its state.
std::expected<void, quorvant::platform::RegError> delete_service(std::string_view name);

}  // namespace winsim
