/*
 * Picks a file to take a program's icon from by trying sources in a fixed order and stopping at
 * the first that yields a path. The display icon and the installer's product icon are registry
 * texts cut down to a path and tested on disk, while the install folder is searched and its
 * executables scored. The last source matches name tokens against a Start-menu index that the
 * caller builds beforehand with build_shortcut_index and passes in, so one index can serve many
 * programs.
 */
#include "programs/icon_sources.h"

#include <algorithm>
#include <functional>

#include "core/path_text.h"
#include "core/text.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/registry.h"
#include "programs/program_names.h"
#include "programs/registry_values.h"
#include "tweaks/unicode_lower.h"

namespace quorvant::programs {
namespace {

std::string_view until_comma(std::string_view text) { return text.substr(0, text.find(',')); }

// Strips every quote at either end, paired or not. The result is a view into `text`, so callers
// keep the string alive until existing_file has copied it.
std::string_view strip_quotes(std::string_view text) {
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  return text;
}

std::optional<std::string> existing_file(std::string_view path) {
  if (path.empty() || !platform::is_regular_file(path)) return std::nullopt;
  return std::string(path);
}

// The size check comes first so that the index of the dot cannot wrap below zero.
bool has_extension(std::string_view name, std::string_view ext) {
  return name.size() > ext.size() && name[name.size() - ext.size() - 1] == '.' &&
         core::iequals_ascii(name.substr(name.size() - ext.size()), ext);
}

// A name without a dot is kept whole, since substr then runs to the end.
std::string lower_stem(std::string_view name) {
  return tweaks::unicode_lower(name.substr(0, name.rfind('.')));
}

bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return text.find(w) != std::string_view::npos; });
}

// Depth-first walk; `levels` counts the folders still to be read (1: this one only).
void walk(const std::string& folder, int levels, const std::function<void(const std::string&, std::string_view)>& file) {
  auto entries = platform::list_directory(folder);
  if (!entries) return;
  for (const platform::DirEntry& e : *entries) {
    std::string path = core::join_path(folder, e.name);
    if (!e.is_directory) file(path, e.name);
    else if (levels != 1) walk(path, levels - 1, file);
  }
}

}  // namespace

std::vector<ShortcutEntry> build_shortcut_index() {
  std::vector<ShortcutEntry> index;
  for (const char* variable : {"ProgramData", "APPDATA"}) {
    auto base = platform::get_env(variable);
    if (!base || base->empty()) continue;
    std::string root = core::join_relative_path(*base, "Microsoft\\Windows\\Start Menu\\Programs");
    // Starting at 0, the count goes to -1, -2 and so on and never meets the 1 that stops the
    // descent, so all depths are read.
    walk(root, 0, [&](const std::string& path, std::string_view name) {
      if (!has_extension(name, "lnk")) return;
      std::string stem = lower_stem(core::decode_utf8_lossy(name));
      // The stem is already lower case, so words added here must be lower case too.
      if (contains_any(stem, {"uninstall", "удал", "readme", "help", "manual", "website", "license", "справка"})) return;
      index.push_back({name_tokens(stem), path});
    });
  }
  return index;
}

std::optional<std::string> display_icon_source(const Program& program) {
  std::string text = core::trim_unicode(until_comma(program.icon));
  return existing_file(strip_quotes(text));
}

std::optional<std::string> best_executable(std::string_view folder, const std::vector<std::string>& tokens) {
  std::optional<std::string> best;
  std::uint64_t best_score = 0;
  walk(std::string(folder), 3, [&](const std::string& path, std::string_view name) {
    if (!has_extension(name, "exe")) return;
    std::string stem = lower_stem(core::decode_utf8_lossy(name));
    // "unins" is tested apart because a stem such as "unins000" does not contain "uninstall".
    if (stem.starts_with("unins") || contains_any(stem, {"uninstall", "update", "crash", "helper"})) return;
    std::uint64_t score = platform::file_size(path).value_or(0);
    bool named = std::any_of(tokens.begin(), tokens.end(), [&](const std::string& t) {
      return stem.find(t) != std::string::npos || t.find(stem) != std::string::npos;
    });
    // The bonus outweighs any size below 10^12 bytes: a 2 MB executable matching the name beats an
    // unmatched one of 300 MB. Size decides among equals.
    if (named) score += 1'000'000'000'000ULL;
    // Testing `best` first lets a file of score 0, such as one whose size can't be read, still be
    // chosen.
    if (!best || score > best_score) {
      best = path;
      best_score = score;
    }
  });
  return best;
}

std::optional<std::string> packed_product_code(std::string_view id) {
  size_t bar = id.rfind('|');
  std::string_view code = bar == std::string_view::npos ? id : id.substr(bar + 1);
  if (!code.starts_with('{')) return std::nullopt;
  std::string hex;
  for (char c : code)
    if (std::isxdigit(static_cast<unsigned char>(c))) hex += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The regrouping below indexes up to hex[31], so any other length must stop here.
  if (hex.size() != 32) return std::nullopt;
  std::string packed;
  // The first three groups are reversed whole, the remaining 16 digits pair by pair:
  // {12345678-9ABC-DEF0-1234-56789ABCDEF0} gives 87654321CBA90FED21436587A9CBED0F.
  for (auto [start, length] : {std::pair{0, 8}, std::pair{8, 4}, std::pair{12, 4}})
    packed.append(hex.rbegin() + (32 - start - length), hex.rbegin() + (32 - start));
  for (size_t i = 16; i < 32; i += 2) packed += {hex[i + 1], hex[i]};
  return packed;
}

std::optional<std::string> product_icon_source(const Program& program) {
  auto packed = packed_product_code(program.id);
  if (!packed) return std::nullopt;
  auto key = platform::reg_open(platform::RegRoot::local_machine, "SOFTWARE\\Classes\\Installer\\Products\\" + *packed);
  if (!key) return std::nullopt;
  std::string icon = read_string_value(*key, "ProductIcon");
  return existing_file(strip_quotes(until_comma(icon)));
}

std::optional<std::string> shortcut_source(const std::vector<ShortcutEntry>& index, const std::vector<std::string>& tokens) {
  const ShortcutEntry* best = nullptr;
  // Pairs compare the flag first, so an equal token count wins before the larger count is
  // considered.
  auto rank = [&](const ShortcutEntry& e) { return std::pair{e.tokens.size() == tokens.size(), e.tokens.size()}; };
  for (const ShortcutEntry& e : index) {
    // This also rejects an entry without tokens, which all_of below would accept.
    bool long_one = std::any_of(e.tokens.begin(), e.tokens.end(), [](const std::string& t) { return t.size() >= 3; });
    bool all_in = std::all_of(e.tokens.begin(), e.tokens.end(), [&](const std::string& t) {
      return std::find(tokens.begin(), tokens.end(), t) != tokens.end();
    });
    if (long_one && all_in && (!best || rank(e) >= rank(*best))) best = &e;
  }
  if (!best) return std::nullopt;
  return best->path;
}

std::optional<std::string> icon_source(const Program& program, const std::vector<ShortcutEntry>& index) {
  if (is_store_app(program)) return std::nullopt;
  if (auto icon = display_icon_source(program)) return icon;
  std::vector<std::string> tokens = name_tokens(program.name);
  if (!program.install_location.empty())
    if (auto exe = best_executable(program.install_location, tokens)) return exe;
  if (auto product = product_icon_source(program)) return product;
  return shortcut_source(index, tokens);
}

}  // namespace quorvant::programs
