// Guessing which file holds a program's icon: its display icon, the likeliest executable of its
// install folder, its Windows Installer product icon or a Start-menu shortcut named like it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "programs/program.h"

namespace quorvant::programs {

struct ShortcutEntry {
  std::vector<std::string> tokens;  // name_tokens of the file stem
  std::string path;                 // the .lnk file
};

// The .lnk files below %ProgramData%, then %APPDATA%, "Microsoft\Windows\Start Menu\Programs",
// depth first, without uninstall, readme, help, manual, website and licence shortcuts.
// Unreadable folders contribute nothing. Thread-safe.
std::vector<ShortcutEntry> build_shortcut_index();

// The `icon` text up to its first comma, trimmed, without surrounding double quotes; nothing
// unless it names an existing regular file (it is not expanded).
std::optional<std::string> display_icon_source(const Program& program);

// The highest-scoring .exe of `folder` and two levels of sub-folders below it (size, plus 10^12
// when a token of the name and the stem contain one another); uninstallers, updaters, crash
// reporters and helpers skipped; the first one found on a tie. Nothing when there is none.
std::optional<std::string> best_executable(std::string_view folder, const std::vector<std::string>& tokens);

// The packed product code of a braced product code (the part of `id` after its last "|"): 32 hex
// digits regrouped as Windows Installer stores them, upper case; nothing for any other text.
std::optional<std::string> packed_product_code(std::string_view id);

// HKLM SOFTWARE\Classes\Installer\Products\<packed code> ProductIcon, up to its first comma and
// unquoted, when it names an existing regular file.
std::optional<std::string> product_icon_source(const Program& program);

// The shortcut whose tokens (one of at least 3 bytes) are all among `tokens`: the one with as
// many tokens as the name preferred, then more tokens, then the later in the index.
std::optional<std::string> shortcut_source(const std::vector<ShortcutEntry>& index, const std::vector<std::string>& tokens);

// The first of the four sources that yields a path; nothing for a Store app. Thread-safe.
std::optional<std::string> icon_source(const Program& program, const std::vector<ShortcutEntry>& index);

}  // namespace quorvant::programs
