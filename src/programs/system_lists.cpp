/*
 * Answers whether a service or a SOFTWARE key belongs to Windows, and whether a service is a
 * driver or starts at boot. Two of the answers come from fixed name tables, the other two from the
 * service's registry key, which is opened anew on each call. startup_set_service_body refuses a
 * switch on the strength of two of these checks.
 */
#include "programs/system_lists.h"

#include <unordered_set>

#include "platform/name_fold.h"
#include "platform/registry.h"
#include "programs/registry_values.h"
#include "programs/service_image.h"

namespace quorvant::programs {
namespace {

constexpr std::string_view PROTECTED_SERVICES[] = {
    "RpcSs", "RpcEptMapper", "DcomLaunch", "LSM", "SamSs", "EventLog", "PlugPlay", "Power", "ProfSvc",
    "Schedule", "SENS", "SystemEventsBroker", "Winmgmt", "CoreMessagingRegistrar", "BrokerInfrastructure",
    "StateRepository", "AudioEndpointBuilder", "Audiosrv", "Dhcp", "Dnscache", "nsi", "NlaSvc", "mpssvc", "BFE",
    "WinDefend", "wscsvc", "SecurityHealthService", "CryptSvc", "gpsvc", "UserManager", "Themes",
    "ShellHWDetection", "FontCache", "KeyIso", "LanmanWorkstation", "Wcmsvc", "WlanSvc", "netprofm",
    "TrustedInstaller", "AppXSvc", "ClipSVC", "TextInputManagementService", "WpnService", "camsvc", "TimeBrokerSvc",
    "EventSystem", "DispBrokerDesktopSvc", "DeviceInstall", "Netman", "iphlpsvc", "VaultSvc", "WdNisSvc", "Sense",
    "msiserver"};

// Ends in a backslash because the service name is appended directly.
constexpr std::string_view SERVICES_KEY = "SYSTEM\\CurrentControlSet\\Services\\";

constexpr std::string_view WINDOWS_SOFTWARE_KEYS[] = {
    "AppDataLow", "Classes", "Clients", "DefaultUserEnvironment", "Microsoft", "ODBC", "OEM",
    "Partner", "Policies", "RegisteredApplications", "Setup", "System", "WOW6432Node"};

}  // namespace

bool is_protected_service(std::string_view name) {
  // Built once, on the first call; C++ makes that initialisation thread-safe. Table and argument
  // are folded alike, so a new table entry may be written in any letter case.
  static const std::unordered_set<std::string> names = platform::fold_names(PROTECTED_SERVICES);
  return names.contains(platform::fold_name(name));
}

bool is_windows_software_key(std::string_view name) {
  static const std::unordered_set<std::string> names = platform::fold_names(WINDOWS_SOFTWARE_KEYS);
  return names.contains(platform::fold_name(name));
}

bool is_boot_or_driver_service(std::string_view name) {
  auto key = platform::reg_open(platform::RegRoot::local_machine, std::string(SERVICES_KEY) + std::string(name));
  if (!key) return false;
  auto start = read_dword_value(*key, "Start");
  auto type = read_dword_value(*key, "Type");
  constexpr std::uint32_t DRIVER_TYPES = 0x1 | 0x2 | 0x8;  // kernel, file system, recognizer
  // Either value is enough, and one that cannot be read does not count. The mask is 0xB: type
  // 0x20, a shared-process service, gives 0 and passes, while type 0x2 is a driver. Start 1 gives
  // true, and start 2, automatic, does not.
  return (start && *start <= 1) || (type && (*type & DRIVER_TYPES) != 0);
}

bool is_windows_service(std::string_view name, const SharedPlaces& places) {
  auto key = platform::reg_open(platform::RegRoot::local_machine, std::string(SERVICES_KEY) + std::string(name));
  // A key that does not open ends the test before any image path is examined.
  return key && windows_service_image(read_string_value(*key, "ImagePath"), places);
}

}  // namespace quorvant::programs
