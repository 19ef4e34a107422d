/*
 * Keeps the list of protected volumes in a single registry value under the local machine root and
 * answers questions about it. Reading goes through volume_items, which turns whatever type the
 * value has into a list of strings; a drive is then recognised by how an item ends. A change reads
 * the whole list, edits it and writes it back as a multi-string. Nothing is cached, so each call
 * sees the registry as it is at that moment. Drive letters are expected in upper case, as
 * drive_letter returns them.
 */
#include "system_protection.h"

#include <vector>

#include "core/hex.h"
#include "core/text.h"
#include "platform/env.h"
#include "platform/registry.h"

namespace winsim {
namespace {

namespace core = quorvant::core;
using namespace quorvant::platform;

constexpr std::string_view CLIENTS_KEY = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\SPP\\Clients";
constexpr std::string_view CLIENT_VALUE = "{09F7EDC5-294E-4180-AF6A-FB0E6A0E9513}";

// The system drive keeps the volume name of the default machine; other drives get one of their own.
std::string volume_entry(char drive) {
  std::string guid = "5a2d8f3c-4b1e-4f6a-9c7d-2e8b1a0f3d64";
  // The last two digits become the letter's character code in hex, which gives each drive a
  // distinct GUID: D is 0x44, so the ending 3d64 turns into 3d44.
  if (drive != 'C') guid.replace(guid.size() - 2, 2, core::to_hex(std::string(1, drive)));
  return "\\\\?\\Volume{" + guid + "}\\:(" + std::string(1, drive) + ":%5C)";
}

// Compares just the tail, such as "(C:%5C)", in lower case, so an entry with a different volume
// GUID still counts for its drive.
bool names_drive(const std::string& entry, char drive) {
  return core::ascii_lower(entry).ends_with(core::ascii_lower("(" + std::string(1, drive) + ":%5C)"));
}

std::vector<std::string> split_at_nul(std::string_view text) {
  std::vector<std::string> items;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\0', start);
    if (end == std::string_view::npos) end = text.size();
    // Skips empty pieces, so the terminators at the end of a multi-string add no items: "a", NUL,
    // "b", NUL, NUL gives a and b.
    if (end > start) items.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return items;
}

// The value's items: a list's entries, or a text as one entry.
std::optional<std::vector<std::string>> volume_items() {
  auto key = reg_open(RegRoot::local_machine, CLIENTS_KEY);
  if (!key) return std::nullopt;
  auto value = key->value(CLIENT_VALUE);
  if (!value) return std::nullopt;
  if (value->type == REG_TYPE_MULTI_SZ || value->type == REG_TYPE_SZ || value->type == REG_TYPE_EXPAND_SZ)
    return split_at_nul(core::decode_utf16le_lossy(value->data));
  // Numbers and bytes: PowerShell's truth of them is whether there is anything non-zero.
  for (char byte : value->data)
    if (byte != '\0') return std::vector<std::string>{"1"};
  return std::vector<std::string>{};
}

}  // namespace

std::optional<char> drive_letter(std::string_view text) {
  // Drops one trailing backslash at most, so "c:\" gives C, while a longer path fails the length
  // test.
  if (text.ends_with('\\')) text.remove_suffix(1);
  if (text.size() != 2 || text[1] != ':') return std::nullopt;
  char c = text[0];
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (c < 'A' || c > 'Z') return std::nullopt;
  return c;
}

char system_drive_letter() {
  auto value = get_env("SystemDrive");
  return value ? drive_letter(*value).value_or('C') : 'C';
}

std::string protected_volumes_text() {
  std::string joined;
  for (const auto& item : volume_items().value_or(std::vector<std::string>{})) joined += item;
  return joined;
}

bool drive_protected(char drive) {
  for (const auto& item : volume_items().value_or(std::vector<std::string>{}))
    if (names_drive(item, drive)) return true;
  return false;
}

bool set_drive_protection(char drive, bool on) {
  std::vector<std::string> kept;
  bool listed = false;
  // Drops every entry of the drive, so duplicates go together, and keeps the others in order.
  for (auto& item : volume_items().value_or(std::vector<std::string>{})) {
    if (names_drive(item, drive))
      listed = true;
    else
      kept.push_back(std::move(item));
  }
  // The list already says what is asked, so the registry is not written and the call succeeds
  // without needing write access.
  if (listed == on) return true;
  if (on) kept.push_back(volume_entry(drive));
  auto key = reg_create(RegRoot::local_machine, CLIENTS_KEY);
  if (!key) return false;
  if (kept.empty()) return key->delete_value(CLIENT_VALUE).has_value();
  return key->set_value(CLIENT_VALUE, reg_multi_sz(kept)).has_value();
}

}  // namespace winsim
