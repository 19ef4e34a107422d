/*
 * Reads machine.json into MachineSettings and shares the result as an immutable object.
 * machine_settings asks the cache, which compares the file's identity and the root's generation
 * with the version it holds and parses again only when the content may differ. A missing or faulty
 * file gives the defaults, so callers get settings in every case. Because the check runs on each
 * call, an edit of the file takes effect in a running program.
 */
#include "platform/machine_settings.h"

#include <chrono>
#include <cstdio>
#include <mutex>

#include "core/json_record.h"
#include "core/text.h"
#include "core/try.h"
#include "platform/machine.h"
#include "platform/shared_file.h"
#include "platform/winsim/machine_root_generation.h"

namespace quorvant::platform {
namespace {

using core::JsonDocument;
using core::JsonField;
using core::JsonNode;
using core::JsonRecord;
namespace read = core::json_read;

// Accepts the words drive_type_name in machine.cpp writes, in exactly that case; anything else is
// an error that lists the choices.
std::expected<DriveType, std::string> drive_type_of(const JsonField& f) {
  const std::string text = TRY(read::text(f));
  if (text == "fixed") return DriveType::fixed;
  if (text == "removable") return DriveType::removable;
  if (text == "remote") return DriveType::remote;
  if (text == "absent") return DriveType::absent;
  return std::unexpected(f.value_error("\"fixed\", \"removable\", \"remote\" or \"absent\""));
}

std::expected<MachineDrive, std::string> read_drive(const JsonDocument& doc, const JsonNode& node) {
  JsonRecord r = TRY(JsonRecord::open(doc, node, "struct MachineDrive"));
  MachineDrive d;
  r.required("type", drive_type_of, d.type)
      .optional("freeBytes", read::u64, d.free_bytes)
      .optional("totalBytes", read::u64, d.total_bytes);
  // The chained calls report through the record, so one check after the last of them covers all
  // the members.
  if (r.error()) return std::unexpected(*r.error());
  return d;
}

// The drive table: an object of drive records by letter; a repeated letter keeps the last.
std::expected<std::map<std::string, MachineDrive>, std::string> read_drives(const JsonField& f) {
  if (f.value.type != Json::value_t::object) return std::unexpected(f.type_error("a map"));
  std::map<std::string, MachineDrive> out;
  for (size_t i = 0; i < f.value.children.size(); ++i) {
    // Names and children are parallel lists, paired by index. The first faulty drive ends the
    // reading, and with it the whole table is refused.
    out[f.value.names[i].key] = TRY(read_drive(f.doc, f.value.children[i]));
  }
  return out;
}

std::expected<ToolFailure, std::string> read_tool_failure(const JsonDocument& doc, const JsonNode& node) {
  JsonRecord r = TRY(JsonRecord::open(doc, node, "struct ToolFailure"));
  ToolFailure t;
  r.required("tool", read::text, t.tool)
      .absent_or("contains", read::text, t.contains)
      .optional("output", read::text, t.output)
      .absent_or("exitCode", read::i32, t.exit_code);
  if (r.error()) return std::unexpected(*r.error());
  return t;
}

std::expected<std::vector<ToolFailure>, std::string> read_tool_failures(const JsonField& f) {
  // read_list applies the record reader above to the elements of the list.
  return core::read_list(f, read_tool_failure);
}

// The members of the product and of the desktop's stand-ins.
void read_product_keys(JsonRecord& r, MachineSettings& s) {
  r.absent_or("elevated", read::boolean, s.elevated)
      .absent_or("elevationPrompt", read::text, s.elevation_prompt)
      .absent_or("documents", read::text, s.documents)
      .absent_or("environment", read::text_map, s.environment)
      .absent_or("drives", read_drives, s.drives)
      .optional("sysfsRoot", read::text, s.sysfs_root)
      .optional("procRoot", read::text, s.proc_root)
      .absent_or("missingTools", read::texts, s.missing_tools)
      .optional("foregroundPid", read::u32, s.foreground_pid)
      .absent_or("deniedPaths", read::texts, s.denied_paths);
}

// The members only the stand-in tools read.
void read_tool_keys(JsonRecord& r, MachineSettings& s) {
  r.absent_or("oemCodePage", read::u32, s.oem_code_page)
      .absent_or("pauseNewlineAtEnd", read::boolean, s.pause_newline_at_end)
      .optional("consoleClosedCode", read::i32, s.console_closed_code)
      .absent_or("consoleLanguage", read::text, s.console_language)
      .absent_or("measurePauseMs", read::u32, s.measure_pause_ms)
      .optional("bootTimeMs", read::u64, s.boot_time_ms)
      .absent_or("measureOutput", read::text, s.measure_output)
      .absent_or("unmovablePaths", read::texts, s.unmovable_paths)
      .absent_or("unextractableIcons", read::texts, s.unextractable_icons)
      .absent_or("extractPauseMs", read::u32, s.extract_pause_ms)
      .absent_or("toolFailures", read_tool_failures, s.tool_failures)
      .absent_or("msiexecExitCode", read::i32, s.msiexec_exit_code)
      .absent_or("storeAppsFault", read::text, s.store_apps_fault)
      .absent_or("serviceListOutput", read::text, s.service_list_output)
      .absent_or("snapshotFault", read::text, s.snapshot_fault)
      .absent_or("diskQueryFault", read::text, s.disk_query_fault);
}

// A file whose modification time is this close to when it was read may be rewritten in place
// with the same size and still the same time stamp (the file system's clock is coarse), so its
// identity alone cannot tell that it changed.
constexpr std::int64_t RACY_WINDOW_NS = 2'000'000'000;

bool written_lately(const FileIdentity& file) {
  auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch());
  return now.count() - file.mtime_ns < RACY_WINDOW_NS;
}

// One version of machine.json and what it says. The snapshot keeps the file open, so no later
// file can take its identity.
struct Version {
  std::string path;
  // The machine root's generation when this version was read.
  unsigned generation = 0;
  std::optional<FileSnapshot> file;  // none: there was no file to read
  bool racy = false;                 // written lately: its bytes are compared again on each read
  std::shared_ptr<const MachineSettings> settings;

  bool current(const std::string& at, unsigned now, const std::optional<FileIdentity>& seen) const {
    // A Version without settings, as the cache starts with, is never current. A file that has
    // appeared or vanished since also makes it stale, even though there is no pair of identities
    // to compare.
    if (!settings || path != at || generation != now || file.has_value() != seen.has_value()) return false;
    return !file || file->identity() == *seen;
  }
};

// The settings of `file`: the defaults when it is faulty, with its message on the error stream.
std::shared_ptr<const MachineSettings> settings_of(const FileSnapshot& file) {
  // One fault discards the whole file: no members read before it are kept.
  auto settings = read_machine_settings(file.bytes());
  if (settings) return std::make_shared<const MachineSettings>(std::move(*settings));
  std::fprintf(stderr, "machine.json: %s\n", settings.error().c_str());
  std::fflush(stderr);
  return std::make_shared<const MachineSettings>();
}

// Holds the latest version only. Callers get shared pointers, so settings they still use outlive
// their replacement here.
class Cache {
 public:
  std::shared_ptr<const MachineSettings> get(const std::string& path, unsigned generation) {
    // Taken before the lock, so it may be outdated by the time it is compared; a mismatch only
    // costs another read.
    auto seen = file_identity(path);
    std::lock_guard lock(mu_);
    // The cheap path: the file is not opened when its identity matches and the time stamp was old
    // enough to be relied on.
    if (latest_.current(path, generation, seen) && !latest_.racy) return latest_.settings;
    Version next{path, generation, std::nullopt, false, nullptr};
    if (seen) {
      // If the file is there but cannot be read, the defaults apply for now. The next call then
      // sees a file where latest_ has none, and tries again.
      if (auto file = FileSnapshot::read(path)) next.file = std::move(*file);
    }
    if (!next.file) {
      next.settings = std::make_shared<const MachineSettings>();
    } else {
      // Judged anew on each read. A file read 1 s after its change is racy; a call at 3 s reads it
      // once more, finds the same bytes and clears the flag, and later calls take the cheap path.
      next.racy = written_lately(next.file->identity());
      // Equal bytes under the same path and generation keep the old settings object. That saves
      // the parsing and keeps the message about a faulty file from being printed on every read in
      // the racy window.
      bool same = latest_.file && latest_.path == path && latest_.generation == generation &&
                  latest_.file->bytes() == next.file->bytes();
      next.settings = same ? latest_.settings : settings_of(*next.file);
    }
    // The new version takes over only when it is complete, still under the lock.
    latest_ = std::move(next);
    return latest_.settings;
  }

 private:
  std::mutex mu_;
  Version latest_;
};

}  // namespace

std::map<std::string, std::string> default_machine_environment() {
  return {{"LOCALAPPDATA", "C:\\Users\\user\\AppData\\Local"},
          {"APPDATA", "C:\\Users\\user\\AppData\\Roaming"},
          {"TEMP", "C:\\Users\\user\\AppData\\Local\\Temp"},
          {"TMP", "C:\\Users\\user\\AppData\\Local\\Temp"},
          {"USERPROFILE", "C:\\Users\\user"},
          {"USERNAME", "user"},
          {"ProgramW6432", "C:\\Program Files"},
          {"ProgramFiles", "C:\\Program Files"},
          {"ProgramFiles(x86)", "C:\\Program Files (x86)"},
          {"ProgramData", "C:\\ProgramData"},
          {"SystemDrive", "C:"},
          {"PUBLIC", "C:\\Users\\Public"},
          {"SystemRoot", "C:\\Windows"},
          {"windir", "C:\\Windows"},
          {"COMPUTERNAME", "DESKTOP-QV01"},
          {"Path", "C:\\Windows\\system32;C:\\Windows;C:\\Windows\\System32\\Wbem;"
                   "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\"}};
}

std::map<std::string, MachineDrive> default_machine_drives() {
  // The letters match the drive folders create_default_machine makes; the sizes are left unset.
  return {{"C", {DriveType::fixed, {}, {}}}, {"E", {DriveType::removable, {}, {}}}, {"F", {DriveType::removable, {}, {}}}};
}

std::expected<MachineSettings, std::string> read_machine_settings(std::string_view text) {
  // Leading byte order marks are removed first, since some editors write them and JSON text may
  // not start with one.
  const JsonDocument doc = TRY(JsonDocument::parse(core::strip_leading_boms(text)));
  JsonRecord r = TRY(JsonRecord::open(doc, doc.root(), "struct MachineSettings"));
  MachineSettings s;
  // Both groups read from one record into one struct, so the check below must follow the second of
  // them.
  read_product_keys(r, s);
  read_tool_keys(r, s);
  if (r.error()) return std::unexpected(*r.error());
  return s;
}

std::shared_ptr<const MachineSettings> machine_settings() {
  static Cache& cache = *new Cache;  // never destroyed: threads may still read while the process exits
  std::string path = (machine_root() / "machine.json").string();
  // The generation goes along with the path because the same path may be resolved again after its
  // content was set up anew.
  return cache.get(path, machine_root_generation());
}

std::filesystem::path sysfs_root() {
  auto settings = machine_settings();
  // Without a configured root this is the host's own /sys.
  return settings->sysfs_root.value_or("/sys");
}

}  // namespace quorvant::platform
