#include "programs/system_lists.h"

#include <vector>

#include "core/command_line.h"
#include "core/path_text.h"
#include "core/text.h"
#include "platform/env.h"
#include "platform/file_names.h"
#include "platform/name_fold.h"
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

constexpr std::string_view SERVICES_KEY = "SYSTEM\\CurrentControlSet\\Services\\";

constexpr std::string_view WINDOWS_SOFTWARE_KEYS[] = {
    "AppDataLow", "Classes", "Clients", "DefaultUserEnvironment", "Microsoft", "ODBC", "OEM",
    "Partner", "Policies", "RegisteredApplications", "Setup", "System", "WOW6432Node"};

template <size_t N>
bool listed(const std::string_view (&list)[N], std::string_view name) {
  for (std::string_view entry : list)
    if (platform::same_name(entry, name)) return true;
  return false;
}

// True when `program`, the file a service's command line starts, lies in the Windows folder `root`.
bool service_image_in_windows_folder(const std::string& program, const std::string& root) {
  if (platform::fold_name(program).starts_with(platform::fold_name("\\SystemRoot\\"))) return true;
  bool absolute = core::is_windows_path(program) || program.starts_with('\\') || program.starts_with('/');
  if (!absolute) return true;  // the service manager reads a relative image path in the Windows folder
  return platform::file_name_key(program).starts_with(platform::file_name_key(root) + "\\");
}

}  // namespace

bool is_protected_service(std::string_view name) { return listed(PROTECTED_SERVICES, name); }

bool is_windows_software_key(std::string_view name) { return listed(WINDOWS_SOFTWARE_KEYS, name); }

bool is_boot_or_driver_service(std::string_view name) {
  auto key = platform::reg_open(platform::RegRoot::local_machine, std::string(SERVICES_KEY) + std::string(name));
  if (!key) return false;
  auto start = read_dword_value(*key, "Start");
  auto type = read_dword_value(*key, "Type");
  constexpr std::uint32_t DRIVER_TYPES = 0x1 | 0x2 | 0x8;  // kernel, file system, recognizer
  return (start && *start <= 1) || (type && (*type & DRIVER_TYPES) != 0);
}

bool is_windows_service(std::string_view name) {
  auto key = platform::reg_open(platform::RegRoot::local_machine, std::string(SERVICES_KEY) + std::string(name));
  if (!key) return false;
  std::string line = core::trim_unicode(platform::expand_environment_strings(read_string_value(*key, "ImagePath")));
  std::vector<std::string> args = core::split_command_line(line);
  if (line.empty() || args.empty()) return false;
  if (platform::same_name(core::file_name_of(args[0]), "svchost.exe")) return true;
  auto root = platform::get_env("SystemRoot");
  return root && !root->empty() && service_image_in_windows_folder(args[0], *root);
}

}  // namespace quorvant::programs
