#include "platform/drives.h"

#include <cerrno>
#include <optional>
#include <sys/statvfs.h>

#include "core/json.h"
#include "platform/fs.h"
#include "platform/machine.h"

namespace quorvant::platform {
namespace {

// The upper-case letter of "X:" or "X:\...", else nothing.
std::optional<char> drive_letter(std::string_view root) {
  if (root.size() < 2 || root[1] != ':') return std::nullopt;
  if (root.size() > 2 && root[2] != '\\' && root[2] != '/') return std::nullopt;
  char c = root[0];
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (c < 'A' || c > 'Z') return std::nullopt;
  return c;
}

// The drive table's entry of `letter`, or null.
Json table_entry(char letter) {
  Json settings = machine_settings();
  const Json& drives = settings["drives"];
  if (!drives.is_object()) return nullptr;
  auto it = drives.find(std::string(1, letter));
  return it != drives.end() && it->is_object() ? *it : Json(nullptr);
}

std::optional<std::uint64_t> byte_override(const Json& entry, const char* key) {
  if (!entry.is_object() || !entry.contains(key) || !entry[key].is_number_unsigned()) return std::nullopt;
  return entry[key].get<std::uint64_t>();
}

}  // namespace

DriveType drive_type(std::string_view root) {
  auto letter = drive_letter(root);
  if (!letter) return DriveType::absent;
  Json entry = table_entry(*letter);
  if (!entry.is_object() || !entry["type"].is_string()) return DriveType::absent;
  std::string type = entry["type"].get<std::string>();
  if (type == "fixed") return DriveType::fixed;
  if (type == "removable") return DriveType::removable;
  if (type == "remote") return DriveType::remote;
  return DriveType::absent;
}

std::expected<DiskSpace, std::string> disk_free_space(std::string_view root) {
  auto letter = drive_letter(root);
  if (!letter) return std::unexpected(system_error_text(ENOENT));
  Json entry = table_entry(*letter);
  auto free_override = byte_override(entry, "freeBytes");
  auto total_override = byte_override(entry, "totalBytes");
  if (free_override && total_override) return DiskSpace{*free_override, *total_override};

  struct statvfs info {};
  std::string folder = host_path(std::string(1, *letter) + ":\\").string();
  if (::statvfs(folder.c_str(), &info) != 0) return std::unexpected(system_error_text(errno));
  DiskSpace space{static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize,
                  static_cast<std::uint64_t>(info.f_blocks) * info.f_frsize};
  if (free_override) space.free_to_caller = *free_override;
  if (total_override) space.total = *total_override;
  return space;
}

}  // namespace quorvant::platform
