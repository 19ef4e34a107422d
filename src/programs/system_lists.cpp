#include "programs/system_lists.h"

#include "core/text.h"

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

}  // namespace quorvant::programs
