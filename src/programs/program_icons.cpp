#include "programs/program_icons.h"

#include <cstdio>
#include <mutex>

#include "core/base64.h"
#include "core/path_text.h"
#include "platform/fs.h"
#include "platform/regular_file.h"
#include "programs/icon_sources.h"
#include "shell/data_dir.h"
#include "shell/powershell.h"
#include "shell/private_files.h"
#include "tweaks/unicode_lower.h"

namespace quorvant::programs {
namespace {

// One extraction at a time: calls share the cache.
std::mutex icons_mutex;

// PowerShell, which may run elevated, saves by path and would follow a link another process put at
// a PNG's name in the data folder: it saves into a folder only this program writes, and the PNGs
// are then written into the cache by the program, never through a link. Nothing is reported: an
// icon that did not come out is simply missing from the answer.
void extract(const std::vector<std::pair<std::string, std::string>>& items) {
  if (items.empty()) return;
  auto place = shell::PrivateFiles::create();
  if (!place) return;
  std::vector<std::pair<std::string, std::string>> saved;  // {source, png in the private folder}
  for (const auto& [source, png] : items)
    saved.emplace_back(source, core::join_path(place->folder(), std::to_string(saved.size()) + ".png"));
  (void)shell::run_powershell_file(core::join_path(place->folder(), "extract.ps1"), extraction_script(saved));
  for (size_t n = 0; n < items.size(); ++n)
    if (auto bytes = platform::read_regular_file(saved[n].second, platform::RECORD_SIZE_LIMIT))
      (void)platform::write_file_atomic(items[n].second, *bytes);
}

}  // namespace

std::uint64_t fnv1a64(std::string_view bytes) {
  std::uint64_t hash = 14695981039346656037ULL;
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 1099511628211ULL;
  }
  return hash;
}

std::string icon_cache_file(std::string_view cache_dir, std::string_view source) {
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(fnv1a64(tweaks::unicode_lower(source))));
  return core::join_path(cache_dir, std::string(hex) + ".png");
}

std::string extraction_script(const std::vector<std::pair<std::string, std::string>>& items) {
  std::string text = "Add-Type -AssemblyName System.Drawing\n$sh = New-Object -ComObject WScript.Shell\n";
  for (const auto& [source, png] : items)
    text += "try { $f = " + shell::ps_quote(source) +
            "; if ($f -like '*.lnk') { $l = $sh.CreateShortcut($f); $ic = "
            "[Environment]::ExpandEnvironmentVariables(($l.IconLocation -split ',')[0]); if ($ic -and (Test-Path "
            "-LiteralPath $ic)) { $f = $ic } else { $f = $l.TargetPath } }; $i = "
            "[System.Drawing.Icon]::ExtractAssociatedIcon($f); $b = $i.ToBitmap(); $b.Save(" + shell::ps_quote(png) +
            ", [System.Drawing.Imaging.ImageFormat]::Png); $b.Dispose(); $i.Dispose() } catch {}\n";
  return text;
}

void add_related_icons(const std::vector<Program>& programs, std::map<std::string, std::string>& icons) {
  for (const Program& p : programs) {
    if (is_store_app(p) || icons.contains(p.id)) continue;
    std::string name = tweaks::unicode_lower(p.name);
    const Program* best = nullptr;
    for (const Program& other : programs) {
      if (other.id == p.id || other.publisher != p.publisher || !icons.contains(other.id)) continue;
      if (!name.starts_with(tweaks::unicode_lower(other.name))) continue;
      if (!best || other.name.size() >= best->name.size()) best = &other;
    }
    if (best) {
      std::string copied = icons.at(best->id);
      icons[p.id] = std::move(copied);
    }
  }
}

std::map<std::string, std::string> program_icons_body(const std::vector<Program>& programs) {
  std::lock_guard lock(icons_mutex);
  const std::string cache_dir = core::join_path(shell::app_data_dir(), "icons");
  (void)platform::create_directories(cache_dir);
  std::vector<ShortcutEntry> index = build_shortcut_index();
  std::vector<std::pair<std::string, std::string>> pending, items;  // {id, png}, {source, png}
  for (const Program& p : programs) {
    auto source = icon_source(p, index);
    if (!source) continue;
    std::string png = icon_cache_file(cache_dir, *source);
    if (!platform::is_regular_file(png)) items.emplace_back(*source, png);
    pending.emplace_back(p.id, png);
  }
  extract(items);
  std::map<std::string, std::string> icons;
  for (const auto& [id, png] : pending)
    if (auto bytes = platform::read_regular_file(png, platform::RECORD_SIZE_LIMIT))
      icons[id] = "data:image/png;base64," + core::base64_encode(*bytes);
  add_related_icons(programs, icons);
  return icons;
}

}  // namespace quorvant::programs
