#include "programs/leftover_clean.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>

#include "core/command_line.h"
#include "core/json.h"
#include "core/path_text.h"
#include "core/text.h"
#include "platform/fs.h"
#include "platform/local_time.h"
#include "platform/path_state.h"
#include "platform/process.h"
#include "programs/leftover_gate.h"
#include "programs/leftover_memory.h"
#include "programs/leftover_scan.h"
#include "programs/ownership.h"
#include "programs/registry_values.h"
#include "programs/system_lists.h"
#include "shell/data_dir.h"
#include "shell/powershell.h"
#include "shell/registry_export.h"
#include "tweaks/registry_backup.h"

namespace quorvant::programs {
namespace {

using core::iequals_ascii;

struct RegPath {
  std::string root;                // "HKLM" or "HKCU"
  std::vector<std::string> parts;  // the key path's components
};

std::optional<RegPath> parse_reg_path(std::string_view text) {
  RegPath out;
  size_t start = 0;
  for (bool first = true;; first = false) {
    size_t end = text.find('\\', start);
    std::string part(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (part.empty()) return std::nullopt;
    if (first) out.root = part;
    else out.parts.push_back(part);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  bool hklm = iequals_ascii(out.root, "HKLM"), hkcu = iequals_ascii(out.root, "HKCU");
  if ((!hklm && !hkcu) || out.parts.empty()) return std::nullopt;
  out.root = hklm ? "HKLM" : "HKCU";
  return out;
}

// True when the path is `prefix` followed by exactly `extra` more components.
bool under(const RegPath& p, std::initializer_list<std::string_view> prefix, size_t extra) {
  if (p.parts.size() != prefix.size() + extra) return false;
  size_t i = 0;
  for (std::string_view part : prefix) {
    if (part != "*" && !iequals_ascii(p.parts[i], part)) return false;  // "*": any one component
    ++i;
  }
  return true;
}

bool is_wow(const RegPath& p) { return p.parts.size() >= 2 && iequals_ascii(p.parts[1], "WOW6432Node"); }

// The shapes of keys the scan offers: Uninstall entries (step 4), program and publisher keys below
// SOFTWARE (step 5), App Paths entries (step 6).
bool key_shape(const RegPath& p) {
  const bool hklm = p.root == "HKLM";
  if (under(p, {"SOFTWARE", "Microsoft", "Windows", "CurrentVersion", "Uninstall"}, 1)) return true;
  if (hklm && under(p, {"SOFTWARE", "WOW6432Node", "Microsoft", "Windows", "CurrentVersion", "Uninstall"}, 1)) return true;
  if (hklm && under(p, {"SOFTWARE", "Microsoft", "Windows", "CurrentVersion", "App Paths"}, 1)) return true;
  if (!iequals_ascii(p.parts[0], "SOFTWARE") || (is_wow(p) && !hklm)) return false;
  size_t base = is_wow(p) ? 2 : 1;
  size_t depth = p.parts.size() - base;
  return depth >= 1 && depth <= 2 && !is_windows_software_key(p.parts[base]);
}

// The keys whose values the scan offers (step 7).
bool value_key_shape(const RegPath& p) {
  for (std::string_view run : {"Run", "RunOnce"})
    if (under(p, {"SOFTWARE", "Microsoft", "Windows", "CurrentVersion", run}, 0)) return true;
  if (p.root != "HKCU") return false;
  return under(p, {"SOFTWARE", "Classes", "Local Settings", "Software", "Microsoft", "Windows", "Shell", "MuiCache"}, 0) ||
         under(p, {"SOFTWARE", "Microsoft", "Windows NT", "CurrentVersion", "AppCompatFlags", "Compatibility Assistant",
                   "Store"}, 0) ||
         under(p, {"SOFTWARE", "Microsoft", "Windows NT", "CurrentVersion", "AppCompatFlags", "Layers"}, 0) ||
         under(p, {"SOFTWARE", "Microsoft", "Windows", "CurrentVersion", "Explorer", "UserAssist", "*", "Count"}, 0);
}

// The key as reg.exe takes it and the view it lies in: a path naming WOW6432Node is the 32-bit
// view's key without that component; any other path is the 64-bit view's, as written.
std::pair<std::string, std::string> in_view(std::string_view key) {
  auto p = parse_reg_path(key);
  if (!p || !is_wow(*p)) return {std::string(key), "/reg:64"};
  std::string out = p->root;
  for (size_t i = 0; i < p->parts.size(); ++i)
    if (i != 1) out += "\\" + p->parts[i];
  return {out, "/reg:32"};
}

std::string_view key_of_value(std::string_view path) { return path.substr(0, path.find('|')); }

// The key a "regkey" or "regvalue" path names, opened for reading in the view it names.
std::expected<platform::RegKey, platform::RegError> open_named_key(std::string_view key) {
  auto p = parse_reg_path(key);
  if (!p) return std::unexpected(platform::RegError::not_found);
  std::string path;
  for (size_t i = 0; i < p->parts.size(); ++i)
    if (i != 1 || !is_wow(*p)) path += (path.empty() ? "" : "\\") + p->parts[i];
  auto root = p->root == "HKCU" ? platform::RegRoot::current_user : platform::RegRoot::local_machine;
  return platform::reg_open(root, path, platform::RegAccess::read,
                            is_wow(*p) ? platform::RegView::bits32 : platform::RegView::bits64);
}

// What the task's XML says, as text: UTF-16 when it begins with its byte-order mark, the XML's
// escapes of quotes and ampersands undone.
std::string task_xml_text(const std::string& bytes) {
  std::string text = bytes.starts_with("\xFF\xFE") ? core::decode_utf16le_lossy(bytes.substr(2)) : core::decode_utf8_lossy(bytes);
  for (auto [escaped, plain] : {std::pair{"&quot;", "\""}, std::pair{"&apos;", "'"}, std::pair{"&amp;", "&"}})
    for (size_t at; (at = text.find(escaped)) != std::string::npos;) text.replace(at, std::string_view(escaped).size(), plain);
  return text;
}

// True when the item is now, at the clean, another listed program's: a file or folder that is,
// holds or points into its folders, a key named by its name or holding a key so named, a value or
// service whose data, name or image points into its folders; never the program's own Uninstall
// entry. Tasks are judged by their XML when it is read. Reads the disk and the registry.
bool theirs_now(const Program& program, const Leftover& item, const Ownership& owners) {
  if (item.kind == "file" || item.kind == "folder") return owners.file_is_theirs(item.path);
  if (item.kind == "service") {
    auto key = platform::reg_open(platform::RegRoot::local_machine, "SYSTEM\\CurrentControlSet\\Services\\" + item.path);
    return key && owners.text_is_theirs(read_string_value(*key, "ImagePath"));
  }
  if (item.kind == "regvalue") {
    std::string_view key_text = key_of_value(item.path);
    std::string name = item.path.substr(key_text.size() + 1);
    auto key = open_named_key(key_text);
    auto value = key ? key->value(name) : std::unexpected(platform::RegError::not_found);
    bool encoded = core::ascii_lower(key_text).find("\\userassist\\") != std::string::npos;
    return owners.text_is_theirs(encoded ? rot13(name) : name) || (value && owners.text_is_theirs(value_data_text(*value)));
  }
  if (item.kind == "regkey") {
    if (item.path == program.key) return false;
    auto key = open_named_key(item.path);
    auto subkeys = key ? key->subkeys() : std::unexpected(platform::RegError::not_found);
    return owners.key_is_theirs(core::file_name_of(item.path), subkeys.value_or(std::vector<std::string>{}));
  }
  return false;
}

constexpr std::string_view NOT_OFFERED = " — этого не было среди найденных остатков программы";
constexpr std::string_view UNKNOWN_KIND = " — неизвестный вид остатка";
constexpr std::string_view NO_VALUE_NAME = " — в пути нет имени значения реестра";
constexpr std::string_view ANOTHER_PROGRAMS = " — это относится к другой установленной программе";
constexpr std::string_view KINDS[] = {"service", "task", "regkey", "regvalue", "file", "folder"};

struct Cleaning {
  const Program& program;
  const std::vector<Leftover>& items;
  const LeftoverGate& gate;
  const Ownership& owners;
  std::optional<std::string> folder;
  int counter = 0;
  CleanResult result;

  // The next backup file's path; "" when there is no backup folder (the backup then fails).
  std::string next_backup(std::string_view suffix) {
    char nn[16];
    std::snprintf(nn, sizeof nn, "%02d", ++counter);
    return folder ? core::join_path(*folder, std::string(nn) + std::string(suffix)) : "";
  }
  void done(bool removed, const Leftover& item, std::string_view reason = "") {
    bool with_path = item.kind == "file" || item.kind == "folder";
    if (removed) ++result.removed;
    else result.failed.push_back((with_path ? item.what + ": " + item.path : item.what) + std::string(reason));
  }
  // Each item of `kind` in list order: what the scan did not offer for this program, and what
  // fails the gates again, fails untouched; the rest go to `act`.
  template <class Act>
  void each(std::initializer_list<std::string_view> kinds, Act act) {
    for (const Leftover& item : items) {
      if (std::find(kinds.begin(), kinds.end(), item.kind) == kinds.end()) continue;
      if (item.kind == "regvalue" && item.path.find('|') == std::string::npos) done(false, item, NO_VALUE_NAME);
      else if (!leftover_was_offered(program, item)) done(false, item, NOT_OFFERED);
      else if (!cleanable(item, gate)) done(false, item);
      else if (theirs_now(program, item, owners)) done(false, item, ANOTHER_PROGRAMS);
      else act(item);
    }
  }
};

// A backup counts only when the tool ended with 0 and its file is there.
// `view`: "/reg:32", "/reg:64" or "" for none.
bool exported(const std::string& key, const std::string& view, const std::string& file) {
  return !file.empty() && shell::export_registry_key(key, view, file).has_value();
}

void clean_services(Cleaning& c) {
  c.each({"service"}, [&](const Leftover& item) {
    // What it is now, not what it was at the scan: a service may have become a driver since.
    if (is_boot_or_driver_service(item.path))
      return c.done(false, item, " — " + std::string(DRIVER_OR_BOOT_SERVICE) + ": она не удаляется");
    std::string file = c.next_backup("_service.reg");
    if (!exported("HKLM\\SYSTEM\\CurrentControlSet\\Services\\" + item.path, "", file)) return c.done(false, item);
    (void)run_quiet("sc.exe", {"stop", item.path});
    c.done(run_quiet("sc.exe", {"delete", item.path}), item);
  });
}

void clean_tasks(Cleaning& c) {
  c.each({"task"}, [&](const Leftover& item) {
    std::string file = c.next_backup("_task.xml");
    auto line = core::build_command_line({"schtasks.exe", "/query", "/tn", item.path, "/xml"});
    auto xml = line ? platform::run_captured({"schtasks.exe", *line, {}}) : std::unexpected(line.error());
    // What it starts now, not what it started at the scan: another program may own it since.
    if (xml && c.owners.text_is_theirs(task_xml_text(xml->out))) return c.done(false, item, ANOTHER_PROGRAMS);
    bool saved = xml && xml->exit_code == 0 && !xml->out.empty() && !file.empty() &&
                 platform::write_file_atomic(file, xml->out).has_value();
    if (!saved) return c.done(false, item);
    c.done(run_quiet("schtasks.exe", {"/delete", "/tn", item.path, "/f"}), item);
  });
}

void clean_keys(Cleaning& c) {
  c.each({"regkey"}, [&](const Leftover& item) {
    std::string file = c.next_backup("_key.reg");
    auto [key, view] = in_view(item.path);
    if (!exported(key, view, file)) return c.done(false, item);
    c.done(run_quiet("reg.exe", {"delete", key, "/f", view}), item);
  });
}

void clean_values(Cleaning& c) {
  std::map<std::string, bool> saved;  // key text -> its export succeeded
  c.each({"regvalue"}, [&](const Leftover& item) {
    std::string key_text(key_of_value(item.path));
    auto [key, view] = in_view(key_text);
    if (!saved.contains(key_text)) saved[key_text] = exported(key, view, c.next_backup("_values.reg"));
    if (!saved[key_text]) return c.done(false, item);
    c.done(run_quiet("reg.exe", {"delete", key, "/v", item.path.substr(key_text.size() + 1), "/f", view}), item);
  });
}

void clean_files(Cleaning& c) {
  std::vector<const Leftover*> files;
  c.each({"file", "folder"}, [&](const Leftover& item) { files.push_back(&item); });
  if (files.empty()) return;
  std::vector<std::string> paths;
  for (const Leftover* item : files) paths.push_back(item->path);
  std::string script = recycle_script(paths);
  std::string out;
  if (c.folder) (void)shell::run_powershell_file(core::join_path(*c.folder, "recycle.ps1"), script, &out);
  std::set<std::string> errors;  // the paths of the "ERR|" lines
  for (std::string_view text = out; !text.empty();) {
    std::string_view row = text.substr(0, text.find('\n'));
    text.remove_prefix(std::min(text.size(), row.size() + 1));
    if (row.ends_with('\r')) row.remove_suffix(1);
    if (row.starts_with("ERR|")) errors.insert(std::string(row.substr(4)));
  }
  for (const Leftover* item : files) {
    auto present = platform::path_present(item->path);
    c.done(present && !*present && !errors.contains(item->path), *item);
  }
}

// Items of a kind the cleaning does not know touch nothing and are reported.
void report_unknown_kinds(Cleaning& c) {
  for (const Leftover& item : c.items)
    if (std::find(std::begin(KINDS), std::end(KINDS), item.kind) == std::end(KINDS)) c.done(false, item, UNKNOWN_KIND);
}

}  // namespace

CleanResult clean_leftovers_body(const Program& program, const std::vector<Leftover>& items,
                                 std::chrono::system_clock::time_point now) {
  const std::string data_dir = shell::app_data_dir();
  const LeftoverGate gate(data_dir);
  const Ownership owners(program, data_dir, gate.places());
  Cleaning c{program, items, gate, owners, std::nullopt, 0, {}};
  std::string parent = core::join_path(data_dir, "RegistryBackups");
  std::string name = platform::format_local_time(now, "%Y-%m-%d_%H-%M-%S") + "_uninstall_" + backup_safe_name(program.name);
  c.folder = tweaks::new_backup_folder(parent, name);
  c.result.backup = c.folder.value_or(core::join_path(parent, name));
  for (auto phase : {clean_services, clean_tasks, clean_keys, clean_values, clean_files, report_unknown_kinds}) phase(c);
  if (c.folder)
    (void)platform::write_file_atomic(core::join_path(*c.folder, "README.txt"),
                                      "Остатки программы «" + program.name +
                                          "». Разделы реестра сохранены здесь (.reg — двойной щелчок вернёт), папки и "
                                          "файлы — в Корзине.\r\n");
  return std::move(c.result);
}

bool cleanable(const Leftover& item, const LeftoverGate& gate) {
  const std::string& path = item.path;
  if (!leftover_path_text_allowed(path)) return false;
  if (item.kind == "file" || item.kind == "folder") return gate.allows_file(path);
  if (item.kind == "service")
    return !path.empty() && path.find('\\') == std::string::npos && !is_protected_service(path) &&
           !is_windows_service(path, gate.places());
  if (item.kind == "task") return path.starts_with('\\');
  if (item.kind == "regkey") {
    auto p = parse_reg_path(path);
    return p && key_shape(*p);
  }
  if (item.kind == "regvalue") {
    auto p = parse_reg_path(key_of_value(path));
    return p && value_key_shape(*p);
  }
  return false;
}

std::string backup_safe_name(std::string_view name) {
  std::string out;
  int32_t i = 0, length = static_cast<int32_t>(name.size());
  for (int count = 0; i < length && count < 40; ++count) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(name.data()), i, length, c);
    int8_t type = c < 0 ? static_cast<int8_t>(U_UNASSIGNED) : u_charType(c);
    bool keep = c >= 0 && (u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || type == U_DECIMAL_DIGIT_NUMBER ||
                           type == U_LETTER_NUMBER || type == U_OTHER_NUMBER);
    if (keep) out.append(name.substr(start, i - start));
    else out += '_';
  }
  return out;
}

bool run_quiet(std::string_view program, const std::vector<std::string>& args) {
  std::vector<std::string> argv{std::string(program)};
  argv.insert(argv.end(), args.begin(), args.end());
  auto line = core::build_command_line(argv);
  if (!line) return false;
  auto child = platform::spawn(platform::ChildCommand{std::string(program), *line, {}});
  return child && child->wait() == 0;
}

std::string recycle_script(const std::vector<std::string>& paths) {
  std::string script = "Add-Type -AssemblyName Microsoft.VisualBasic; $ErrorActionPreference='Stop'\n";
  for (const std::string& path : paths) {
    std::string q = shell::ps_quote(path);
    script += "try { if (Test-Path -LiteralPath " + q +
              " -PathType Container) { [Microsoft.VisualBasic.FileIO.FileSystem]::DeleteDirectory(" + q +
              ",'OnlyErrorDialogs','SendToRecycleBin') } elseif (Test-Path -LiteralPath " + q +
              ") { [Microsoft.VisualBasic.FileIO.FileSystem]::DeleteFile(" + q +
              ",'OnlyErrorDialogs','SendToRecycleBin') }; 'OK|'+" + q + " } catch { 'ERR|'+" + q + " }\n";
  }
  return script;
}

Json clean_result_json(const CleanResult& result) {
  Json out = Json::object();
  out["removed"] = result.removed;
  out["failed"] = result.failed;
  out["backup"] = result.backup;
  return out;
}

}  // namespace quorvant::programs
