// The icon extraction script (extract.ps1, run with -File): the two header lines, then one line per
// item in the product's template. Each item's PNG derives from the bytes of the file its icon
// comes from; machine.json "unextractableIcons" lists files that give none.
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "core/json.h"
#include "core/text.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/machine.h"
#include "platform/machine_settings.h"
#include "platform/winsim/shortcut_file.h"
#include "png_image.h"
#include "powershell_scripts.h"
#include "powershell_text.h"

#include "tool.h"

namespace winsim {
namespace {

// Recognises the icon extraction script by its exact text and does its work directly. The whole
// text is parsed into items first, so a script that departs from the template anywhere is refused
// before any PNG is written. Each item is then handled in script order: a shortcut is followed to
// its icon or target, the file is checked, and the PNG is made from its bytes. An item that fails
// is skipped without a message, like the script's empty catch, and the run still returns 0.
constexpr std::string_view HEADER =
    "\xEF\xBB\xBF" "Add-Type -AssemblyName System.Drawing\n$sh = New-Object -ComObject WScript.Shell\n";
constexpr std::string_view ITEM_START = "try { $f = ";
constexpr std::string_view ITEM_MIDDLE =
    "; if ($f -like '*.lnk') { $l = $sh.CreateShortcut($f); $ic = "
    "[Environment]::ExpandEnvironmentVariables(($l.IconLocation -split ',')[0]); if ($ic -and (Test-Path "
    "-LiteralPath $ic)) { $f = $ic } else { $f = $l.TargetPath } }; $i = "
    "[System.Drawing.Icon]::ExtractAssociatedIcon($f); $b = $i.ToBitmap(); $b.Save(";
constexpr std::string_view ITEM_END =
    ", [System.Drawing.Imaging.ImageFormat]::Png); $b.Dispose(); $i.Dispose() } catch {}\n";

struct Item {
  std::string source;
  std::string png;
};

// Moves pos only on a match. At the end of the text substr gives an empty view, so a missing
// literal fails here; a pos beyond the end would throw.
bool take(std::string_view text, size_t& pos, std::string_view literal) {
  if (text.substr(pos, literal.size()) != literal) return false;
  pos += literal.size();
  return true;
}

std::optional<std::vector<Item>> parse_items(std::string_view text) {
  size_t pos = 0;
  // The header alone is a valid script with an empty list, which differs from nullopt, the answer
  // for text that is not this script.
  if (!take(text, pos, HEADER)) return std::nullopt;
  std::vector<Item> items;
  while (pos < text.size()) {
    Item item;
    if (!take(text, pos, ITEM_START)) return std::nullopt;
    auto source = read_single_quoted(text, pos);
    if (!source || !take(text, pos, ITEM_MIDDLE)) return std::nullopt;
    auto png = read_single_quoted(text, pos);
    if (!png || !take(text, pos, ITEM_END)) return std::nullopt;
    items.push_back({std::move(*source), std::move(*png)});
  }
  return items;
}

bool names_existing(const std::string& path) {
  auto host = machine_file(path);
  return host && quorvant::platform::path_exists(host->string());
}

std::string resolve_shortcut(const std::string& path) {
  auto host = machine_file(path);
  auto bytes = host ? quorvant::platform::read_file(host->string()) : std::unexpected(std::string());
  auto link = bytes ? quorvant::platform::parse_shortcut(*bytes) : std::nullopt;
  if (!link) return "";  // an empty shortcut object: no icon location, no target
  // Cuts the icon index before expanding variables, in the script's order:
  // "%ProgramFiles%\a.exe,3" becomes "%ProgramFiles%\a.exe" first. Without a comma, find gives
  // npos and the whole text stays.
  std::string icon = quorvant::platform::expand_environment_strings(link->icon_location.substr(0, link->icon_location.find(',')));
  // An icon path that does not exist falls back to the target. The target is not tested here;
  // extract_one does that.
  if (!icon.empty() && names_existing(icon)) return icon;
  return link->target;
}

bool unextractable(const std::string& path) {
  auto settings = quorvant::platform::machine_settings();
  for (const std::string& entry : settings->unextractable_icons)
    if (quorvant::core::iequals_ascii(entry, path)) return true;
  return false;
}

void extract_one(const Item& item) {
  std::string file = item.source;
  // The length test keeps size() - 4 from wrapping below zero on short names.
  if (file.size() >= 4 && quorvant::core::iequals_ascii(std::string_view(file).substr(file.size() - 4), ".lnk"))
    file = resolve_shortcut(file);
  auto source = machine_file(file);
  auto png = machine_file(item.png);
  // An empty name means the shortcut led nowhere. The unextractable list is compared with the
  // resolved file, not with the shortcut that named it.
  if (file.empty() || !source || !png || !quorvant::platform::is_regular_file(source->string()) || unextractable(file))
    return;
  auto bytes = quorvant::platform::read_file(source->string());
  if (!bytes) return;
  (void)quorvant::platform::write_file(png->string(), icon_png_of(*bytes));
}

// Two extraction scripts at once are recorded in "icons-overlap" for tests to see.
class RunMarker {
 public:
  RunMarker() : path_(quorvant::platform::machine_root() / "icons-extract.running") {
    std::error_code ec;
    // Creating the directory tests and claims it in one step: the call returns false when it
    // already exists.
    if (!std::filesystem::create_directory(path_, ec)) {
      overlapped_ = true;
      (void)quorvant::platform::write_file((quorvant::platform::machine_root() / "icons-overlap").string(), "1\n");
    }
  }
  ~RunMarker() {
    std::error_code ec;
    // Only the run that made the directory removes it, so an overlapping run cannot clear the
    // marker of one still working.
    if (!overlapped_) std::filesystem::remove(path_, ec);
  }

 private:
  std::filesystem::path path_;
  bool overlapped_ = false;
};

}  // namespace

std::optional<int> extract_icons_file(std::string_view text) {
  auto items = parse_items(text);
  if (!items) return std::nullopt;
  // Made after parsing, so refused text leaves no marker, and held until return, so it covers both
  // the pause and the extraction.
  RunMarker marker;
  if (auto pause = quorvant::platform::machine_settings()->extract_pause_ms)
    std::this_thread::sleep_for(std::chrono::milliseconds(pause));
  for (const Item& item : *items) extract_one(item);
  return 0;
}

}  // namespace winsim
