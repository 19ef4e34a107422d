/*
 * Answers questions about Windows drive letters from the machine settings and, for sizes, from the
 * host file system. Both public functions reduce the root to a letter and look it up in the drive
 * table. Sizes set in the table win over what statvfs reports, each on its own.
 */
#include "platform/drives.h"

#include <cerrno>
#include <optional>
#include <sys/statvfs.h>

#include "platform/fs.h"
#include "platform/machine_settings.h"

namespace quorvant::platform {
namespace {

// The upper-case letter of "X:" or "X:\...", else nothing.
std::optional<char> drive_letter(std::string_view root) {
  if (root.size() < 2 || root[1] != ':') return std::nullopt;
  // "C:", "C:\x" and "C:/x" pass, while "C:x", a path relative to the drive's current folder, is
  // turned away.
  if (root.size() > 2 && root[2] != '\\' && root[2] != '/') return std::nullopt;
  char c = root[0];
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (c < 'A' || c > 'Z') return std::nullopt;
  return c;
}

// The drive table's entry of `letter`; an absent drive when it lists none.
MachineDrive table_entry(char letter) {
  auto settings = machine_settings();
  auto it = settings->drives.find(std::string(1, letter));
  return it != settings->drives.end() ? it->second : MachineDrive{};
}

}  // namespace

DriveType drive_type(std::string_view root) {
  auto letter = drive_letter(root);
  if (!letter) return DriveType::absent;
  return table_entry(*letter).type;
}

std::expected<DiskSpace, std::string> disk_free_space(std::string_view root) {
  auto letter = drive_letter(root);
  if (!letter) return std::unexpected(system_error_text(ENOENT));
  MachineDrive entry = table_entry(*letter);
  auto free_override = entry.free_bytes;
  auto total_override = entry.total_bytes;
  // With both sizes configured the host is not asked, so the drive's folder need not exist.
  if (free_override && total_override) return DiskSpace{*free_override, *total_override};

  struct statvfs info {};
  std::string folder = host_path(std::string(1, *letter) + ":\\").string();
  if (::statvfs(folder.c_str(), &info) != 0) return std::unexpected(system_error_text(errno));
  // f_bavail leaves out blocks reserved for privileged users. Both counts are in units of f_frsize
  // and are widened before multiplying: 1000 blocks of 4096 give 4096000 bytes.
  DiskSpace space{static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize,
                  static_cast<std::uint64_t>(info.f_blocks) * info.f_frsize};
  if (free_override) space.free_to_caller = *free_override;
  if (total_override) space.total = *total_override;
  return space;
}

}  // namespace quorvant::platform
