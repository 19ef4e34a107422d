// The registry of a fresh machine root: a Windows 11 Pro 23H2 (build 22631) home PC with one
// user, holding the keys the program reads and the ones common tweaks change.
#include <cstdint>
#include <string>
#include <vector>

#include "core/hex.h"
#include "platform/winsim/registry_tree.h"

namespace quorvant::platform {
namespace {

// Names the user's key under HKEY_USERS and also becomes tree.current_user. HKCU is found through
// that field, so both uses must keep the same text.
constexpr std::string_view USER_SID = "S-1-5-21-3623811015-3361044348-30300820-1013";

// Fills one key: key(hive, "A\\B").sz("Name", "text").dword("Other", 1);
class KeyFill {
 public:
  explicit KeyFill(RegNode& node) : node_(node) {}
  KeyFill& sz(std::string_view name, std::string_view text) { return set(name, reg_sz(text)); }
  // The text is stored with its variables unexpanded, for example %windir%; replacing them is left
  // to whoever reads the value.
  KeyFill& expand(std::string_view name, std::string_view text) { return set(name, reg_expand_sz(text)); }
  KeyFill& dword(std::string_view name, std::uint32_t v) { return set(name, reg_dword(v)); }
  KeyFill& qword(std::string_view name, std::uint64_t v) { return set(name, reg_qword(v)); }
  KeyFill& multi(std::string_view name, const std::vector<std::string>& items) {
    return set(name, reg_multi_sz(items));
  }
  // Takes the bytes as hex digits. Digits that core::from_hex rejects give an empty binary value
  // and no error, so a typing slip shows only in the data.
  KeyFill& hex(std::string_view name, std::string_view digits) {
    return set(name, reg_binary(core::from_hex(digits).value_or("")));
  }
  KeyFill& deny_read() {
    node_.deny_read = true;
    return *this;
  }

 private:
  KeyFill& set(std::string_view name, const RegValue& v) {
    node_.set_value(name, v);
    return *this;
  }
  // A reference into the tree being built, not a copy, so the filler must not outlive its node.
  RegNode& node_;
};

// Walks down from hive and makes each missing level, so parents need no call of their own, and a
// second call for the same path reaches the same node.
RegNode& node_at(RegNode& hive, std::string_view path) {
  RegNode* node = &hive;
  size_t start = 0;
  // The <= lets the last part through: for A\B the starts are 0 and 2, then 4 ends the loop. An
  // empty path or a trailing backslash would add a child with an empty name, so paths are passed
  // without one.
  while (start <= path.size()) {
    size_t sep = path.find('\\', start);
    if (sep == std::string_view::npos) sep = path.size();
    node = &node->child_or_create(path.substr(start, sep - start));
    start = sep + 1;
  }
  return *node;
}

KeyFill key(RegNode& hive, std::string_view path) { return KeyFill(node_at(hive, path)); }

// base ends in a backslash and picks the 64-bit or the 32-bit copy. As on a real Windows 11,
// ProductName still says Windows 10 and CurrentVersion stays 6.3, so the system is told by its
// build number. CurrentBuild is text and UBR a number, together 22631.2861.
void windows_version(RegNode& m, std::string_view base) {
  // InstallDate counts seconds from 1970 and InstallTime units of 100 ns from 1601. Both name the
  // same moment: 1704100000 + 11644473600 = 13348573600 seconds, and times 10,000,000 that is
  // 133485736000000000. Change them together.
  key(m, std::string(base) + "Microsoft\\Windows NT\\CurrentVersion")
      .sz("SystemRoot", "C:\\Windows")
      .sz("BuildBranch", "ni_release")
      .sz("BuildGUID", "ffffffff-ffff-ffff-ffff-ffffffffffff")
      .sz("BuildLab", "22621.ni_release.220506-1250")
      .sz("BuildLabEx", "22621.1.amd64fre.ni_release.220506-1250")
      .sz("CompositionEditionID", "Enterprise")
      .sz("CurrentBuild", "22631")
      .sz("CurrentBuildNumber", "22631")
      .dword("CurrentMajorVersionNumber", 10)
      .dword("CurrentMinorVersionNumber", 0)
      .sz("CurrentType", "Multiprocessor Free")
      .sz("CurrentVersion", "6.3")
      .sz("DisplayVersion", "23H2")
      .sz("EditionID", "Professional")
      .sz("InstallationType", "Client")
      .dword("InstallDate", 1704100000)
      .qword("InstallTime", 133485736000000000ull)
      .sz("ProductId", "00330-80000-00000-AA412")
      .sz("ProductName", "Windows 10 Pro")
      .sz("RegisteredOrganization", "")
      .sz("RegisteredOwner", "user")
      .sz("ReleaseId", "2009")
      .sz("PathName", "C:\\Windows")
      .dword("UBR", 2861)
      .hex("DigitalProductId",
           "a40000000300000030303333302d38303030302d30303030302d4141343132003e0000005b544853"
           "5d582d31392d3939363231000000000000006a7e2c3a7d91c4d0c2f1d3c1b9b70000000000008e5f");
}

// The Uninstall entries of the programs on drive C: (their files come from default_programs.cpp),
// with the entries Windows hides from the list: a system component and an update.
void installed_programs(RegNode& m) {
  // Keys are written to their physical places. A 32-bit program's entry therefore names
  // WOW6432Node itself, as no redirection happens while the tree is filled.
  const std::string u64 = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
  const std::string u32 = "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
  // The plain case: a quoted uninstall command, the same with a silent switch, and an icon path
  // followed by a comma and the icon's index. EstimatedSize is in KB, so 48213 is about 47 MB, and
  // InstallDate is text in the form YYYYMMDD.
  key(m, u64 + "NovaText_is1")
      .sz("DisplayName", "NovaText Editor 3.2")
      .sz("DisplayVersion", "3.2.1")
      .sz("Publisher", "Nova Software")
      .sz("InstallLocation", "C:\\Program Files\\NovaText\\")
      .sz("UninstallString", "\"C:\\Program Files\\NovaText\\unins000.exe\"")
      .sz("QuietUninstallString", "\"C:\\Program Files\\NovaText\\unins000.exe\" /SILENT")
      .sz("DisplayIcon", "C:\\Program Files\\NovaText\\NovaText.exe,0")
      .sz("InstallDate", "20260312")
      .dword("EstimatedSize", 48213);
  // An entry of Windows Installer: the key name is the product code and WindowsInstaller is 1.
  // UninstallString is there but empty, so finding the value does not yet mean having a command to
  // run.
  key(m, u64 + "{6F1A2B3C-4D5E-4F60-8A9B-0C1D2E3F4A5B}")
      .sz("DisplayName", "Fabrikam Runtime 14")
      .sz("DisplayVersion", "14.38.33130")
      .sz("Publisher", "Fabrikam, Inc.")
      .sz("InstallLocation", "C:\\Program Files\\Fabrikam\\Runtime\\")
      .sz("UninstallString", "")
      .dword("WindowsInstaller", 1)
      .sz("InstallDate", "20251104")
      .dword("EstimatedSize", 20480);
  // The installer's own product key uses the same code in packed form: the first three groups are
  // reversed digit by digit, and the rest has the two digits of each byte swapped. 6F1A2B3C
  // becomes C3B2A1F6, 4D5E becomes E5D4 and 8A9B becomes A8B9. Change one code and the other must
  // follow.
  key(m, "SOFTWARE\\Classes\\Installer\\Products\\C3B2A1F6E5D406F4A8B9C0D1E2F3A4B5")
      .sz("ProductName", "Fabrikam Runtime 14")
      .sz("ProductIcon", "C:\\Windows\\Installer\\{6F1A2B3C-4D5E-4F60-8A9B-0C1D2E3F4A5B}\\fabrikam.ico");
  // InstallLocation carries quotation marks as part of its text, and the icon has its index after
  // the closing quote, so a path must be unquoted before use. There is a quiet command but no
  // UninstallString, and no InstallDate.
  key(m, u64 + "NorthwindLauncher")
      .sz("DisplayName", "Northwind Game Launcher")
      .sz("DisplayVersion", "8.0.4")
      .sz("Publisher", "Northwind Games")
      .sz("InstallLocation", "\"C:\\Program Files\\Northwind\\Launcher\"")
      .sz("QuietUninstallString", "\"C:\\Program Files\\Northwind\\Launcher\\uninstall.exe\" /S")
      .sz("DisplayIcon", "\"C:\\Program Files\\Northwind\\Launcher\\Launcher.exe\",0")
      .dword("EstimatedSize", 1536);
  // SystemComponent 1 is what hides this entry. Its command calls MsiExec with a product code,
  // although the key name is not one and WindowsInstaller is missing.
  key(m, u64 + "VisualRuntimeComponent")
      .sz("DisplayName", "Fabrikam Runtime Components")
      .sz("UninstallString", "MsiExec.exe /X{0A1B2C3D-0000-4000-8000-000000000001}")
      .dword("SystemComponent", 1);
  // A 32-bit program with Cyrillic text in its name and publisher. InstallLocation has no closing
  // backslash, unlike the first entry, and DisplayIcon has no index.
  key(m, u32 + "Vektor")
      .sz("DisplayName", "Архиватор Вектор")
      .sz("DisplayVersion", "5.1")
      .sz("Publisher", "ООО «Вектор»")
      .sz("InstallLocation", "C:\\Program Files (x86)\\Vektor")
      .sz("UninstallString", "\"C:\\Program Files (x86)\\Vektor\\uninstall.exe\" /S")
      .sz("DisplayIcon", "C:\\Program Files (x86)\\Vektor\\vektor.exe")
      .sz("InstallDate", "20240918")
      .dword("EstimatedSize", 5120);
  // Two careless installers that name shared places as their install folder: Program Files itself
  // and the user's Documents.
  key(m, u64 + "QuillNotes")
      .sz("DisplayName", "Quill Notes 2")
      .sz("DisplayVersion", "2.0.3")
      .sz("Publisher", "Quill Labs")
      .sz("InstallLocation", "C:\\Program Files")
      .sz("UninstallString", "\"C:\\Program Files\\QuillNotes-uninstall.exe\"")
      .sz("DisplayIcon", "C:\\Program Files\\QuillNotes.exe,0")
      .dword("EstimatedSize", 2048);
  // ReleaseType and ParentKeyName mark this as an update and not a program. The parent is given by
  // its display name, not by the key name of its entry.
  key(m, u32 + "KB5034441")
      .sz("DisplayName", "Security Update for Fabrikam Runtime (KB5034441)")
      .sz("UninstallString", "\"C:\\Windows\\system32\\msiexec.exe\" /uninstall KB5034441")
      .sz("ReleaseType", "Security Update")
      .sz("ParentKeyName", "Fabrikam Runtime 14");
}

// What the per-user chat program leaves behind when its uninstaller has run: its update service.
void program_services(RegNode& m) {
  // The path lies in the InstallLocation that user_programs sets for the same program, so the
  // service can be tied to it by folder. Type 0x10 is what fill_service writes for a service with
  // its own process.
  key(m, "SYSTEM\\CurrentControlSet\\Services\\TailspinUpdate")
      .sz("DisplayName", "Tailspin Chat Update Service")
      .dword("ErrorControl", 1)
      .expand("ImagePath", "\"C:\\Users\\user\\AppData\\Local\\Programs\\TailspinChat\\tailspin-update.exe\" --service")
      .sz("ObjectName", "LocalSystem")
      .dword("Start", 3)
      .dword("Type", 0x10);
}

// The per-user installation under the user's own Uninstall key, and its autorun value.
void user_programs(RegNode& u) {
  // The program's file name contains a space, so the quotation marks are needed to tell the path
  // from the switch after it.
  key(u, "Software\\Microsoft\\Windows\\CurrentVersion\\Run")
      .sz("Tailspin Chat", "\"C:\\Users\\user\\AppData\\Local\\Programs\\TailspinChat\\Tailspin Chat.exe\" --autostart");
  // The uninstaller's path is quoted before its switch, while DisplayIcon holds a path with a
  // space unquoted, with the index after the last comma. The key name has no space, unlike the
  // display name.
  key(u, "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\TailspinChat")
      .sz("DisplayName", "Tailspin Chat")
      .sz("DisplayVersion", "1.12.0")
      .sz("Publisher", "Tailspin Toys")
      .sz("InstallLocation", "C:\\Users\\user\\AppData\\Local\\Programs\\TailspinChat")
      .sz("UninstallString",
          "\"C:\\Users\\user\\AppData\\Local\\Programs\\TailspinChat\\Uninstall Tailspin Chat.exe\" /currentuser")
      .sz("DisplayIcon", "C:\\Users\\user\\AppData\\Local\\Programs\\TailspinChat\\Tailspin Chat.exe,0")
      .sz("InstallDate", "20261201")
      .dword("EstimatedSize", 301466);
  // InstallLocation is the whole Documents folder, though the uninstaller and the icon lie one
  // level deeper in a folder of their own. Taking the value at its word would count the user's
  // other files as part of the program.
  key(u, "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\DocuScan")
      .sz("DisplayName", "DocuScan Lite")
      .sz("DisplayVersion", "0.9")
      .sz("Publisher", "DocuScan")
      .sz("InstallLocation", "C:\\Users\\user\\Documents")
      .sz("UninstallString", "\"C:\\Users\\user\\Documents\\DocuScan\\uninstall.exe\"")
      .sz("DisplayIcon", "C:\\Users\\user\\Documents\\DocuScan\\DocuScan.exe")
      .dword("EstimatedSize", 900);
}

void system_protection(RegNode& m) {
  // The list has one item: the volume by its GUID path, then the drive in brackets, where %5C is
  // the percent-escaped backslash after C: in the root path.
  key(m, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\SPP\\Clients")
      .multi("{09F7EDC5-294E-4180-AF6A-FB0E6A0E9513}",
             {"\\\\?\\Volume{5a2d8f3c-4b1e-4f6a-9c7d-2e8b1a0f3d64}\\:(C:%5C)"});
}

void machine_software(RegNode& m) {
  // Both copies are written out because a 32-bit view of SOFTWARE is redirected to WOW6432Node and
  // would otherwise find no version there.
  windows_version(m, "SOFTWARE\\");
  windows_version(m, "SOFTWARE\\WOW6432Node\\");
  system_protection(m);
  key(m, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion")
      .sz("ProgramFilesDir", "C:\\Program Files")
      .sz("ProgramFilesDir (x86)", "C:\\Program Files (x86)")
      .sz("ProgramW6432Dir", "C:\\Program Files")
      .sz("CommonFilesDir", "C:\\Program Files\\Common Files")
      .expand("ProgramFilesPath", "%ProgramFiles%");
  // The same value name gives another folder in the 32-bit copy: ProgramFilesDir is Program Files
  // (x86) here, which the 64-bit copy lists under ProgramFilesDir (x86).
  key(m, "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion")
      .sz("ProgramFilesDir", "C:\\Program Files (x86)")
      .sz("CommonFilesDir", "C:\\Program Files (x86)\\Common Files");
  installed_programs(m);
  key(m, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run")
      .expand("SecurityHealth", "%windir%\\system32\\SecurityHealthSystray.exe")
      .sz("NorthwindTray", "\"C:\\Program Files\\Northwind\\Launcher\\Launcher.exe\" --tray");
  // The 32-bit Run key holds one value of each type the startup list renders.
  key(m, "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Run")
      .sz("VektorTray", "\"C:\\Program Files (x86)\\Vektor\\vektor.exe\"")
      .multi("VektorAgents", {"vektor-cli.exe /watch", "vektor-cli.exe /index"})
      .dword("VektorDelay", 30)
      .qword("VektorStamp", 133485408000000000ULL)
      .hex("VektorBlob", "010203");
  // An approval is tied to its startup command by value name, so SecurityHealth here must match
  // the name in the Run key above. The other value of that Run key has no approval entry, which a
  // reader has to expect.
  key(m, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run")
      .hex("SecurityHealth", "060000000000000000000000");
  // Approvals for the 32-bit Run key lie in the 64-bit part, under Run32 and not below
  // WOW6432Node. Only one of the five values there has an entry.
  key(m, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run32")
      .hex("VektorBlob", "0300000000c08976453cda01");
  key(m, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System")
      .dword("ConsentPromptBehaviorAdmin", 5)
      .dword("ConsentPromptBehaviorUser", 3)
      .dword("EnableLUA", 1)
      .dword("PromptOnSecureDesktop", 1);
  key(m, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer");
  key(m, "SOFTWARE\\Microsoft\\Windows Defender").dword("DisableAntiSpyware", 0);
  // A call without setters still makes the key, so this one and the policy keys below can be
  // opened although they hold no values.
  key(m, "SOFTWARE\\Microsoft\\PolicyManager\\default");
  key(m, "SOFTWARE\\Policies\\Microsoft\\Windows");
  key(m, "SOFTWARE\\Policies\\Microsoft\\Windows Defender");
  key(m, "SOFTWARE\\WOW6432Node\\Policies\\Microsoft");
  // The default value, named by the empty string, leads from the extension to its class: .txt
  // names txtfile, whose shell\open\command key below holds the command. Renaming the class means
  // changing both.
  key(m, "SOFTWARE\\Classes\\.txt").sz("", "txtfile").sz("Content Type", "text/plain").sz("PerceivedType", "text");
  key(m, "SOFTWARE\\Classes\\txtfile").sz("", "Text Document");
  key(m, "SOFTWARE\\Classes\\txtfile\\shell\\open\\command").expand("", "%SystemRoot%\\system32\\NOTEPAD.EXE %1");
  key(m, "SOFTWARE\\Classes\\.reg").sz("", "regfile");
  key(m, "SOFTWARE\\Classes\\regfile\\shell\\open\\command").expand("", "regedit.exe \"%1\"");
  key(m, "SOFTWARE\\Classes\\*\\shellex\\ContextMenuHandlers\\ModernSharing")
      .sz("", "{e2bf9676-5f8f-435c-97eb-11607a5bedf7}");
  key(m, "SOFTWARE\\Classes\\Directory\\Background\\shell");
  key(m, "SOFTWARE\\Classes\\CLSID");
}

struct Service {
  // Becomes the key name and, for a service with its own process, the name of its .exe file.
  const char* name;
  const char* display;
  std::uint32_t start;  // 2 automatic, 3 manual, 4 disabled
  bool delayed = false;
  // True gives Type 0x10 and a program of its own, false gives Type 0x20 and the shared
  // svchost.exe.
  bool own_process = false;
};

// Fields are given by position: name, display name, start, delayed, own process. A service with
// its own process but no delay must spell out the false in between, as AudioSrv does; left out,
// both are false.
const Service SERVICES[] = {
    {"AJRouter", "AllJoyn Router Service", 3},
    {"AudioSrv", "Windows Audio", 2, false, true},
    {"BITS", "Background Intelligent Transfer Service", 3},
    {"BthAvctpSvc", "AVCTP service", 3},
    {"bthserv", "Bluetooth Support Service", 3},
    {"CDPSvc", "Connected Devices Platform Service", 2, true},
    {"diagnosticshub.standardcollector.service", "Microsoft (R) Diagnostics Hub Standard Collector Service", 3,
     false, true},
    {"diagsvc", "Diagnostic Execution Service", 3},
    {"DiagTrack", "Connected User Experiences and Telemetry", 2, false, true},
    {"dmwappushservice", "Device Management Wireless Application Protocol (WAP) Push message Routing Service", 3},
    {"Dnscache", "DNS Client", 2},
    {"DoSvc", "Delivery Optimization", 2, true},
    {"DPS", "Diagnostic Policy Service", 2},
    {"edgeupdate", "Microsoft Edge Update Service (edgeupdate)", 2, true, true},
    {"edgeupdatem", "Microsoft Edge Update Service (edgeupdatem)", 3, false, true},
    {"EventLog", "Windows Event Log", 2},
    {"Fax", "Fax", 3, false, true},
    {"FontCache", "Windows Font Cache Service", 2},
    {"icssvc", "Windows Mobile Hotspot Service", 3},
    {"iphlpsvc", "IP Helper", 2},
    {"lfsvc", "Geolocation Service", 3},
    {"lmhosts", "TCP/IP NetBIOS Helper", 3},
    {"MapsBroker", "Downloaded Maps Manager", 2, true},
    {"NetTcpPortSharing", "Net.Tcp Port Sharing Service", 4, false, true},
    {"PcaSvc", "Program Compatibility Assistant Service", 2},
    {"PhoneSvc", "Phone Service", 3},
    {"RemoteRegistry", "Remote Registry", 4},
    {"RetailDemo", "Retail Demo Service", 3},
    {"Schedule", "Task Scheduler", 2},
    {"SCardSvr", "Smart Card", 3},
    {"seclogon", "Secondary Logon", 3},
    {"SEMgrSvc", "Payments and NFC/SE Manager", 3},
    {"SharedAccess", "Internet Connection Sharing (ICS)", 3},
    {"Spooler", "Print Spooler", 2, false, true},
    {"SSDPSRV", "SSDP Discovery", 3},
    {"stisvc", "Windows Image Acquisition (WIA)", 3},
    {"SysMain", "SysMain", 2},
    {"TapiSrv", "Telephony", 3},
    {"TextInputManagementService", "Text Input Management Service", 2},
    {"Themes", "Themes", 2},
    {"TrkWks", "Distributed Link Tracking Client", 2},
    {"upnphost", "UPnP Device Host", 3},
    {"UsoSvc", "Update Orchestrator Service", 2, true},
    {"W32Time", "Windows Time", 3},
    {"WaaSMedicSvc", "Windows Update Medic Service", 3},
    {"WalletService", "WalletService", 3},
    {"WbioSrvc", "Windows Biometric Service", 3},
    {"WdiServiceHost", "Diagnostic Service Host", 3},
    {"WdiSystemHost", "Diagnostic System Host", 3},
    {"WerSvc", "Windows Error Reporting Service", 3},
    {"wercplsupport", "Problem Reports Control Panel Support", 3},
    {"WinDefend", "Microsoft Defender Antivirus Service", 2, false, true},
    {"Winmgmt", "Windows Management Instrumentation", 2},
    {"wisvc", "Windows Insider Service", 3},
    {"WlanSvc", "WLAN AutoConfig", 2},
    {"WMPNetworkSvc", "Windows Media Player Network Sharing Service", 3, false, true},
    {"WpcMonSvc", "Parental Controls", 3},
    {"wscsvc", "Security Center", 2, true},
    {"WSearch", "Windows Search", 2, true, true},
    {"wuauserv", "Windows Update", 3},
    {"XblAuthManager", "Xbox Live Auth Manager", 3},
    {"XblGameSave", "Xbox Live Game Save", 3},
    {"XboxGipSvc", "Xbox Accessory Management Service", 3},
    {"XboxNetApiSvc", "Xbox Live Networking Service", 3},
};

// The rest of the services Windows cannot run without (svchost-hosted, automatic unless noted).
const Service CORE_SERVICES[] = {
    {"RpcSs", "Remote Procedure Call (RPC)", 2},
    {"RpcEptMapper", "RPC Endpoint Mapper", 2},
    {"DcomLaunch", "DCOM Server Process Launcher", 2},
    {"LSM", "Local Session Manager", 2},
    {"SamSs", "Security Accounts Manager", 2, false, true},
    {"PlugPlay", "Plug and Play", 3},
    {"Power", "Power", 2},
    {"ProfSvc", "User Profile Service", 2},
    {"SENS", "System Event Notification Service", 2},
    {"SystemEventsBroker", "System Events Broker", 2},
    {"CoreMessagingRegistrar", "CoreMessaging", 2},
    {"BrokerInfrastructure", "Background Tasks Infrastructure Service", 2},
    {"StateRepository", "State Repository Service", 3},
    {"AudioEndpointBuilder", "Windows Audio Endpoint Builder", 2},
    {"Dhcp", "DHCP Client", 2},
    {"nsi", "Network Store Interface Service", 2},
    {"NlaSvc", "Network Location Awareness", 2},
    {"mpssvc", "Windows Defender Firewall", 2},
    {"BFE", "Base Filtering Engine", 2},
    {"SecurityHealthService", "Windows Security Service", 3, false, true},
    {"CryptSvc", "Cryptographic Services", 2},
    {"gpsvc", "Group Policy Client", 2},
    {"UserManager", "User Manager", 2},
    {"ShellHWDetection", "Shell Hardware Detection", 2},
    {"KeyIso", "CNG Key Isolation", 3, false, true},
    {"LanmanWorkstation", "Workstation", 2},
    {"Wcmsvc", "Windows Connection Manager", 2},
    {"netprofm", "Network List Service", 3},
    {"TrustedInstaller", "Windows Modules Installer", 3, false, true},
    {"AppXSvc", "AppX Deployment Service (AppXSVC)", 3},
    {"ClipSVC", "Client License Service (ClipSVC)", 3},
    {"WpnService", "Windows Push Notifications System Service", 2},
    {"camsvc", "Capability Access Manager Service", 3},
    {"TimeBrokerSvc", "Time Broker", 3},
    {"EventSystem", "COM+ Event System", 2},
    {"DispBrokerDesktopSvc", "Display Policy Service", 2, true},
    {"DeviceInstall", "Device Install Service", 3},
    {"Netman", "Network Connections", 3},
    {"VaultSvc", "Credential Manager", 3, false, true},
    {"WdNisSvc", "Microsoft Defender Antivirus Network Inspection Service", 3, false, true},
    {"Sense", "Windows Defender Advanced Threat Protection Service", 3, false, true},
    {"msiserver", "Windows Installer", 3, false, true},
};

// For example, BITS gets svchost.exe -k netsvcs -p, Start 3 and Type 0x20, while Spooler gets
// %SystemRoot%\System32\Spooler.exe, Start 2 and Type 0x10. The command is built by rule from the
// key name, so it need not be the file a real Windows has.
void fill_service(RegNode& m, const Service& s) {
  KeyFill k = key(m, std::string("SYSTEM\\CurrentControlSet\\Services\\") + s.name);
  k.sz("DisplayName", s.display)
      .dword("ErrorControl", 1)
      .expand("ImagePath", s.own_process ? std::string("%SystemRoot%\\System32\\") + s.name + ".exe"
                                         : std::string("%SystemRoot%\\System32\\svchost.exe -k netsvcs -p"))
      .sz("ObjectName", "LocalSystem")
      .dword("Start", s.start)
      .dword("Type", s.own_process ? 0x10 : 0x20);
  // A service without delay has no DelayedAutostart value at all, so a missing value means no
  // delay.
  if (s.delayed) k.dword("DelayedAutostart", 1);
}

// A per-user service instance, boot and system drivers, and a third-party service outside the
// Windows folder.
void other_services(RegNode& m) {
  const std::string base = "SYSTEM\\CurrentControlSet\\Services\\";
  // Type 0xE0 contains the 0x20 that fill_service writes for svchost services together with
  // further bits, so comparing the whole number with 0x20 would miss this one. The suffix of the
  // name belongs to the instance and not to the service.
  key(m, base + "CDPUserSvc_4a3f2")
      .sz("DisplayName", "Connected Devices Platform User Service_4a3f2")
      .expand("ImagePath", "%SystemRoot%\\system32\\svchost.exe -k UnistackSvcGroup")
      .dword("Start", 2)
      .dword("Type", 0xE0);
  key(m, base + "disk")
      .sz("DisplayName", "Disk Driver")
      .expand("ImagePath", "System32\\drivers\\disk.sys")
      .dword("Start", 0)
      .dword("Type", 1);
  key(m, base + "Ntfs").dword("Start", 1).dword("Type", 2);  // no DisplayName, no ImagePath
  // Written by hand because fill_service can only build paths under System32. The quotation marks
  // are needed for the space in the path.
  key(m, base + "NorthwindUpdater")
      .sz("DisplayName", "Northwind Launcher Updater")
      .expand("ImagePath", "\"C:\\Program Files\\Northwind\\Launcher\\Launcher.exe\" --updater")
      .sz("ObjectName", "LocalSystem")
      .dword("Start", 2)
      .dword("DelayedAutostart", 1)
      .dword("Type", 0x10);
}

void services(RegNode& m) {
  for (const Service& s : SERVICES) fill_service(m, s);
  for (const Service& s : CORE_SERVICES) fill_service(m, s);
  other_services(m);
}

void machine_system(RegNode& m) {
  // CurrentControlSet is filled as an ordinary key; no numbered control set is made for it to
  // refer to.
  const std::string control = "SYSTEM\\CurrentControlSet\\Control\\";
  key(m, control + "Session Manager\\Memory Management")
      .dword("ClearPageFileAtShutdown", 0)
      .dword("LargeSystemCache", 0)
      .multi("PagingFiles", {"?:\\pagefile.sys"});
  key(m, control + "Session Manager\\Power").dword("HiberbootEnabled", 1);
  // NUMBER_OF_PROCESSORS is text and agrees with the 16 CentralProcessor keys made below. Path is
  // stored unexpanded and writes its variable in two spellings, so expansion must ignore case.
  key(m, control + "Session Manager\\Environment")
      .sz("ComSpec", "%SystemRoot%\\system32\\cmd.exe")
      .sz("NUMBER_OF_PROCESSORS", "16")
      .sz("OS", "Windows_NT")
      .expand("Path", "%SystemRoot%\\system32;%SystemRoot%;%SystemRoot%\\System32\\Wbem;"
                      "%SYSTEMROOT%\\System32\\WindowsPowerShell\\v1.0\\")
      .sz("PROCESSOR_ARCHITECTURE", "AMD64")
      .expand("TEMP", "%SystemRoot%\\TEMP")
      .expand("TMP", "%SystemRoot%\\TEMP")
      .expand("windir", "%SystemRoot%");
  key(m, control + "PriorityControl").dword("Win32PrioritySeparation", 2);
  key(m, control + "Power").dword("HibernateEnabled", 1);
  key(m, control + "FileSystem").dword("LongPathsEnabled", 0).dword("NtfsDisableLastAccessUpdate", 0x80000002);
  key(m, control + "Remote Assistance").dword("fAllowToGetHelp", 1);
  key(m, control + "Terminal Server").dword("fDenyTSConnections", 1);
  key(m, control + "CrashControl").dword("AutoReboot", 1).dword("CrashDumpEnabled", 7);
  key(m, control + "GraphicsDrivers").dword("HwSchMode", 2);
  const std::string display = control + "Class\\{4d36e968-e325-11ce-bfc1-08002be10318}";
  key(m, display).sz("", "Display adapters").sz("Class", "Display");
  // The memory size is a 64-bit value in bytes: 12ull << 30 is 12884901888, or 12 GiB. That is too
  // large for 32 bits, which is why the literal is unsigned long long.
  key(m, display + "\\0000")
      .sz("DriverDesc", "NVIDIA GeForce RTX 3060")
      .sz("MatchingDeviceId", "pci\\ven_10de&dev_2504")
      .sz("ProviderName", "NVIDIA")
      .sz("DriverVersion", "31.0.15.5222")
      .sz("DriverDate", "3-14-2024")
      .qword("HardwareInformation.qwMemorySize", 12ull << 30);
  // The second adapter has no memory size, so a list of adapters must work without that value.
  key(m, display + "\\0001")
      .sz("DriverDesc", "Intel(R) UHD Graphics 770")
      .sz("MatchingDeviceId", "pci\\ven_8086&dev_4680")
      .sz("ProviderName", "Intel Corporation")
      .sz("DriverVersion", "31.0.101.4502")
      .sz("DriverDate", "6-20-2023");
  // Windows keeps this key of the display class unreadable for programs.
  key(m, display + "\\Properties").deny_read();
  services(m);
  program_services(m);
  // HKCC maps to this Current key, so the value is also read as HKCC\Software\Fonts. LogPixels 96
  // is a scale of 100 percent.
  key(m, "SYSTEM\\CurrentControlSet\\Hardware Profiles\\Current\\Software\\Fonts").dword("LogPixels", 96);
  key(m, "SYSTEM\\CurrentControlSet\\Hardware Profiles\\Current\\System\\CurrentControlSet\\Control\\VIDEO");
  key(m, "HARDWARE\\DESCRIPTION\\System\\BIOS")
      .sz("BaseBoardManufacturer", "ASUSTeK COMPUTER INC.")
      .sz("BaseBoardProduct", "TUF GAMING B550-PLUS")
      .sz("BIOSVersion", "3607")
      .sz("SystemManufacturer", "System manufacturer")
      .sz("SystemProductName", "System Product Name");
  // Sixteen logical processors, as for eight cores with two threads each. The key names are
  // unpadded decimals, so in text order 10 comes before 2.
  for (int cpu = 0; cpu < 16; ++cpu) {
    key(m, "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\" + std::to_string(cpu))
        .dword("~MHz", 3793)
        .sz("Identifier", "AMD64 Family 25 Model 33 Stepping 0")
        .sz("ProcessorNameString", "AMD Ryzen 7 5800X 8-Core Processor")
        .sz("VendorIdentifier", "AuthenticAMD");
  }
}

void user_hive(RegNode& u) {
  // Paths here start below the user's SID, as HKCU shows them. Numbers such as the menu delay of
  // 400 ms are kept as text in these Control Panel keys, so a change must write a string and not a
  // DWORD.
  key(u, "Control Panel\\Desktop")
      .sz("DragFullWindows", "1")
      .sz("FontSmoothing", "2")
      .sz("MenuShowDelay", "400")
      .hex("UserPreferencesMask", "9e1e078012000000")
      .sz("WallPaper", "C:\\Windows\\web\\wallpaper\\Windows\\img0.jpg");
  key(u, "Control Panel\\Desktop\\WindowMetrics").sz("MinAnimate", "1");
  key(u, "Control Panel\\Mouse")
      .sz("MouseSensitivity", "10")
      .sz("MouseSpeed", "1")
      .sz("MouseThreshold1", "6")
      .sz("MouseThreshold2", "10");
  key(u, "Control Panel\\Keyboard")
      .sz("InitialKeyboardIndicators", "2")
      .sz("KeyboardDelay", "1")
      .sz("KeyboardSpeed", "31");
  key(u, "Control Panel\\Accessibility\\StickyKeys").sz("Flags", "510");
  // The user's format is Russian while .DEFAULT, filled in default_registry, says en-US, so
  // reading the wrong hive gives a different answer.
  key(u, "Control Panel\\International").sz("LocaleName", "ru-RU").sz("sShortDate", "dd.MM.yyyy");
  key(u, "Control Panel\\International\\Geo").sz("Name", "RU").sz("Nation", "203");
  // The Path list ends with a semicolon, so splitting it leaves an empty last item. TEMP and TMP
  // share their names with values of the machine's Environment key but point into the profile.
  key(u, "Environment")
      .expand("Path", "%USERPROFILE%\\AppData\\Local\\Microsoft\\WindowsApps;")
      .expand("TEMP", "%USERPROFILE%\\AppData\\Local\\Temp")
      .expand("TMP", "%USERPROFILE%\\AppData\\Local\\Temp");
  key(u, "System\\GameConfigStore").dword("GameDVR_Enabled", 1).dword("GameDVR_FSEBehaviorMode", 0);
  // HKLM has a CLSID class key too. Opened through HKCR, the key is found in both hives, so its
  // lists are merged.
  key(u, "Software\\Classes\\CLSID");
  key(u, "Software\\Policies\\Microsoft\\Windows");
  key(u, "Software\\Microsoft\\GameBar").dword("AutoGameModeEnabled", 1).dword("UseNexusForGameBarEnabled", 1);
  key(u, "Software\\Microsoft\\InputPersonalization")
      .dword("RestrictImplicitInkCollection", 0)
      .dword("RestrictImplicitTextCollection", 0);
  // Ends in a backslash so that names can be appended; on its own it would make node_at add a
  // child with an empty name.
  const std::string cv = "Software\\Microsoft\\Windows\\CurrentVersion\\";
  key(u, cv + "Explorer").dword("ShowFrequent", 1).dword("ShowRecent", 1);
  // Not all of these are plain 0 and 1 switches: Hidden is 2 for not showing hidden files and 1
  // for showing them.
  key(u, cv + "Explorer\\Advanced")
      .dword("Hidden", 2)
      .dword("HideFileExt", 1)
      .dword("IconsOnly", 0)
      .dword("LaunchTo", 1)
      .dword("ListviewAlphaSelect", 1)
      .dword("ListviewShadow", 1)
      .dword("SeparateProcess", 0)
      .dword("ShowCopilotButton", 1)
      .dword("ShowSuperHidden", 0)
      .dword("ShowSyncProviderNotifications", 1)
      .dword("ShowTaskViewButton", 1)
      .dword("Start_TrackDocs", 1)
      .dword("TaskbarAl", 1)
      .dword("TaskbarAnimations", 1)
      .dword("TaskbarDa", 1)
      .dword("TaskbarMn", 1);
  key(u, cv + "Explorer\\VisualEffects").dword("VisualFXSetting", 0);
  key(u, cv + "Search").dword("CortanaConsent", 0).dword("SearchboxTaskbarMode", 2);
  key(u, cv + "SearchSettings").dword("IsDynamicSearchBoxEnabled", 1);
  key(u, cv + "ContentDeliveryManager")
      .dword("ContentDeliveryAllowed", 1)
      .dword("OemPreInstalledAppsEnabled", 1)
      .dword("PreInstalledAppsEnabled", 1)
      .dword("RotatingLockScreenEnabled", 1)
      .dword("RotatingLockScreenOverlayEnabled", 1)
      .dword("SilentInstalledAppsEnabled", 1)
      .dword("SoftLandingEnabled", 1)
      .dword("SubscribedContent-310093Enabled", 1)
      .dword("SubscribedContent-338388Enabled", 1)
      .dword("SubscribedContent-338389Enabled", 1)
      .dword("SubscribedContent-353694Enabled", 1)
      .dword("SubscribedContent-353696Enabled", 1)
      .dword("SystemPaneSuggestionsEnabled", 1);
  key(u, cv + "AdvertisingInfo").dword("Enabled", 1);
  key(u, cv + "Privacy").dword("TailoredExperiencesWithDiagnosticDataEnabled", 1);
  key(u, cv + "BackgroundAccessApplications").dword("GlobalUserDisabled", 0);
  // Apps are light and the system is dark, so a reader that mixes up the two values gets a result
  // that is visibly wrong.
  key(u, cv + "Themes\\Personalize")
      .dword("AppsUseLightTheme", 1)
      .dword("ColorPrevalence", 0)
      .dword("EnableTransparency", 1)
      .dword("SystemUsesLightTheme", 0);
  key(u, cv + "GameDVR").dword("AppCaptureEnabled", 1);
  key(u, cv + "PushNotifications").dword("ToastEnabled", 1);
  key(u, cv + "Policies");
  // user_programs adds a second value to this same key later; only the one set here has an
  // approval entry.
  key(u, cv + "Run").sz("OneDrive", "\"C:\\Users\\user\\AppData\\Local\\Microsoft\\OneDrive\\OneDrive.exe\" /background");
  key(u, cv + "Explorer\\StartupApproved\\Run").hex("OneDrive", "020000000000000000000000");
  // Entries for the Startup folder are named by file, with the extension, and not by a Run value.
  key(u, cv + "Explorer\\StartupApproved\\StartupFolder").hex("notes.txt", "0300000000c08976453cda01");
  user_programs(u);
  key(u, "Software\\Microsoft\\Windows\\DWM").dword("ColorPrevalence", 0).dword("EnableAeroPeek", 1);
}

}  // namespace

RegTree default_registry() {
  RegTree tree;
  // The hive roots are not made by child_or_create, so their names are set by hand. They are upper
  // case already, which lets the folded form be the same text.
  tree.machine.name = tree.machine.folded = "HKEY_LOCAL_MACHINE";
  tree.users.name = tree.users.folded = "HKEY_USERS";
  // places and may_write find the user's own hive through this field, so it must name the key that
  // user_hive fills below.
  tree.current_user = std::string(USER_SID);
  machine_software(tree.machine);
  machine_system(tree.machine);
  key(tree.users, ".DEFAULT\\Control Panel\\International").sz("LocaleName", "en-US");
  key(tree.users, ".DEFAULT\\Software\\Microsoft");
  // The three built-in service accounts, LocalSystem, LocalService and NetworkService, each with
  // an empty Software key.
  for (const char* sid : {"S-1-5-18", "S-1-5-19", "S-1-5-20"}) key(tree.users, std::string(sid) + "\\Software");
  user_hive(node_at(tree.users, USER_SID));
  return tree;
}

}  // namespace quorvant::platform
