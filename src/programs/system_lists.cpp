#include "programs/system_lists.h"

#include "core/text.h"
#include "platform/registry.h"
#include "programs/registry_values.h"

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

constexpr std::string_view WINDOWS_SOFTWARE_KEYS[] = {
    "AppDataLow", "Classes", "Clients", "DefaultUserEnvironment", "Microsoft", "ODBC", "OEM",
    "Partner", "Policies", "RegisteredApplications", "Setup", "System", "WOW6432Node"};

template <size_t N>
bool listed(const std::string_view (&list)[N], std::string_view name) {
  for (std::string_view entry : list)
    if (core::iequals_ascii(entry, name)) return true;
  return false;
}

}  // namespace

bool is_protected_service(std::string_view name) { return listed(PROTECTED_SERVICES, name); }

bool is_windows_software_key(std::string_view name) { return listed(WINDOWS_SOFTWARE_KEYS, name); }

bool is_boot_or_driver_service(std::string_view name) {
  auto key = platform::reg_open(platform::RegRoot::local_machine, "SYSTEM\\CurrentControlSet\\Services\\" + std::string(name));
  if (!key) return false;
  auto start = read_dword_value(*key, "Start");
  auto type = read_dword_value(*key, "Type");
  constexpr std::uint32_t DRIVER_TYPES = 0x1 | 0x2 | 0x8;  // kernel, file system, recognizer
  return (start && *start <= 1) || (type && (*type & DRIVER_TYPES) != 0);
}

}  // namespace quorvant::programs
