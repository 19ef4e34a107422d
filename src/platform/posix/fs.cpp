#include "platform/fs.h"
#include "platform/file_time.h"
#include "platform/file_names.h"
#include "platform/machine_paths.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <optional>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/path_text.h"
#include "core/text.h"
#include "core/try.h"
#include "platform/env.h"
#include "platform/machine.h"
#include "platform/name_fold.h"
#include "platform/posix/fd_lock.h"
#include "platform/posix/fd_read.h"
#include "platform/posix/fd_write.h"
#include "platform/posix/write_place.h"
#include "platform/shared_file.h"
#include "platform/posix/syscalls.h"
#include "platform/posix/unique_fd.h"

namespace fs = std::filesystem;

namespace quorvant::platform {
namespace {

std::unexpected<std::string> fail(const std::error_code& ec) { return std::unexpected(system_error_text(ec.value())); }
std::unexpected<std::string> fail(int code) { return std::unexpected(system_error_text(code)); }
std::unexpected<std::string> fs_failure() { return fail(errno); }
std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

}  // namespace

std::string system_error_text(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

namespace {

// The entry of `folder` that `name` names as NTFS finds it: the exact name when it exists, else
// the one equal to it without regard to letter case, else nothing.
std::optional<std::string> entry_named(const fs::path& folder, const std::string& name) {
  std::error_code ec;
  if (fs::symlink_status(folder / name, ec).type() != fs::file_type::not_found) return name;
  std::string wanted = fold_name(name);
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string found = it->path().filename().string();
    if (fold_name(found) == wanted) return found;
  }
  return std::nullopt;
}

// The names of `rest` as Windows reads them: empty names and "." dropped, trailing dots and
// blanks of every name dropped, ".." taking back the name before it but never leaving the drive.
std::vector<std::string> drive_names(std::string_view rest) {
  std::vector<std::string> names;
  size_t start = 0;
  while (start <= rest.size()) {
    size_t sep = std::min(rest.find_first_of("/\\", start), rest.size());
    std::string part(rest.substr(start, sep - start));
    start = sep + 1;
    if (part == "..") {
      if (!names.empty()) names.pop_back();
      continue;
    }
    while (!part.empty() && (part.back() == '.' || part.back() == ' ')) part.pop_back();
    if (!part.empty()) names.push_back(std::move(part));
  }
  return names;
}

// A path on a mapped drive, resolved name by name without regard to letter case; names from the
// first missing one on are taken as written.
fs::path resolve_on_drive(fs::path base, std::string_view rest) {
  bool exists = true;
  for (std::string& part : drive_names(rest)) {
    if (exists) {
      auto found = entry_named(base, part);
      exists = found.has_value();
      if (found) part = *found;
    }
    base /= part;
  }
  return base;
}

// "\\?\X:\..." and the NT form "\??\X:\..." as "X:\..."; any other text as it is.
std::string without_device_prefix(std::string_view path) {
  if (path.starts_with("\\??\\")) path.remove_prefix(4);
  return core::strip_verbatim_prefix(path);
}

bool inside(const fs::path& path, const fs::path& folder) {
  auto [end, rest] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return end == folder.end();
}

}  // namespace

fs::path host_path(std::string_view path) {
  std::string p = without_device_prefix(path);
  if (core::is_windows_path(p)) {
    char drive = static_cast<char>(std::toupper(static_cast<unsigned char>(p[0])));
    return resolve_on_drive(machine_root() / "drives" / std::string(1, drive), std::string_view(p).substr(2));
  }
  std::replace(p.begin(), p.end(), '\\', '/');
  return fs::path(p);
}

std::optional<fs::path> reached_host_path(const fs::path& host) {
  constexpr int MAX_LINKS = 40;  // as Linux allows
  if (!host.is_absolute()) return std::nullopt;
  std::vector<fs::path> pending(host.begin(), host.end());  // the names still to walk, the next one last
  std::reverse(pending.begin(), pending.end());
  fs::path reached;
  int links = 0;
  while (!pending.empty()) {
    fs::path name = std::move(pending.back());
    pending.pop_back();
    if (name == host.root_path()) {
      reached = name;
    } else if (name == "..") {
      reached = reached.parent_path();
    } else if (!name.empty() && name != ".") {
      std::error_code ec;
      fs::path next = reached / name;
      if (!fs::is_symlink(fs::symlink_status(next, ec))) {
        reached = std::move(next);
        continue;
      }
      fs::path target = fs::read_symlink(next, ec);
      if (ec || ++links > MAX_LINKS) return std::nullopt;
      // The target's names are walked from the link's folder (from the root when absolute).
      for (auto it = target.end(); it != target.begin();) pending.push_back(*--it);
    }
  }
  return reached;
}

std::expected<fs::path, std::string> machine_host_path(std::string_view path) {
  const std::string refused = "путь вне машины: " + std::string(path);
  if (!is_valid_windows_path_text(path)) return std::unexpected(refused);
  std::string p = without_device_prefix(path);
  bool drive_path = p.size() >= 3 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':' &&
                    (p[2] == '\\' || p[2] == '/');
  if (!drive_path) return std::unexpected(refused);
  fs::path host = host_path(p);
  auto real = reached_host_path(host);
  auto root = reached_host_path(fs::absolute(machine_root()));
  if (!real || !root || !inside(*real, *root)) return std::unexpected(refused);
  return host;
}

std::string windows_path_of(const fs::path& host) {
  fs::path drives = machine_root() / "drives";
  fs::path rel = host.lexically_normal().lexically_relative(drives);
  if (rel.empty() || *rel.begin() == ".." || rel.begin()->string().size() != 1) return host.string();
  std::string out = rel.begin()->string() + ":";
  auto it = std::next(rel.begin());
  if (it == rel.end()) return out + "\\";
  for (; it != rel.end(); ++it)
    if (!it->empty() && *it != ".") out += "\\" + it->string();
  return out;
}

bool path_exists(std::string_view path) {
  std::error_code ec;
  return fs::exists(host_path(path), ec);
}

bool is_directory(std::string_view path) {
  std::error_code ec;
  return fs::is_directory(host_path(path), ec);
}

bool is_regular_file(std::string_view path) {
  std::error_code ec;
  return fs::is_regular_file(host_path(path), ec);
}

std::expected<std::string, std::string> read_file(std::string_view path) {
  posix::UniqueFd fd = posix::open_fd(host_path(path).c_str(), O_RDONLY);
  if (!fd) return fs_failure();
  auto bytes = posix::read_all(fd.get());
  if (!bytes) return fail(bytes.error());
  return std::move(*bytes);
}

namespace {

// Writes `bytes` to a new temporary sibling of the place's file, flushes it to disk and closes
// it; returns its path. On failure the sibling is removed again.
std::expected<fs::path, std::string> write_flushed_sibling(const posix::WritePlace& place, std::string_view bytes) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  fs::path temp = place.path;
  temp += ".tmp" + std::to_string(rng() % 1000000000);
  posix::UniqueFd fd = posix::open_fd(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL);
  if (!fd) return fail(posix::write_failure(place, errno));
  int e = posix::write_all(fd.get(), bytes);
  if (e == 0) e = posix::sync_all(fd.get());
  if (e = posix::close_after(fd, e); e != 0) {
    ::unlink(temp.c_str());
    return fail(e);
  }
  return temp;
}

// Opens `path` with `flags`, writes all of `bytes` and closes it; the first failure is the error.
std::expected<void, std::string> write_opened(const fs::path& path, int flags, std::string_view bytes) {
  const posix::WritePlace place = TRY(posix::write_place(path));
  posix::UniqueFd fd = posix::open_fd(place.path.c_str(), flags | (place.guarded ? O_NOFOLLOW : 0));
  if (!fd) return fail(posix::write_failure(place, errno));
  if (int e = posix::close_after(fd, posix::write_all(fd.get(), bytes)); e != 0) return fail(e);
  return {};
}

std::expected<void, std::string> replace_file(const fs::path& target, std::string_view bytes,
                                             std::optional<mode_t> mode = std::nullopt) {
  const posix::WritePlace place = TRY(posix::write_place(target));
  const auto temp = TRY(write_flushed_sibling(place, bytes));
  if ((mode && ::chmod(temp.c_str(), *mode) != 0) || posix::syscalls().rename(temp.c_str(), place.path.c_str()) != 0) {
    int e = errno;
    ::unlink(temp.c_str());
    return fail(e);
  }
  return {};
}

// `target` with every symbolic link along the last component followed (a missing end included).
std::expected<fs::path, std::string> follow_links(fs::path target) {
  for (int hops = 0;; ++hops) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(target, ec))) return target;
    if (hops == 40) return fail(ELOOP);
    fs::path link = fs::read_symlink(target, ec);
    if (ec) return fail(ec);
    target = link.is_absolute() ? link : target.parent_path() / link;
  }
}

}  // namespace

std::expected<void, std::string> write_file_atomic(std::string_view path, std::string_view bytes) {
  return replace_file(host_path(path), bytes);
}

std::expected<void, std::string> write_file_through(std::string_view path, std::string_view bytes) {
  const fs::path target = TRY(follow_links(host_path(path)));
  struct stat st;
  if (::stat(target.c_str(), &st) != 0) return replace_file(target, bytes);
  if (S_ISREG(st.st_mode)) {
    // A read-only file is not replaced behind the user's back, and the new one keeps the old mode.
    if ((st.st_mode & 0222) == 0) return fail(EACCES);
    return replace_file(target, bytes, st.st_mode & 07777);
  }
  // A pipe, a device or a folder: written (or refused) as it is, never replaced.
  return write_opened(target, O_WRONLY | O_NOCTTY, bytes);
}

std::expected<bool, std::string> write_new_file_atomic(std::string_view path, std::string_view bytes) {
  const posix::WritePlace place = TRY(posix::write_place(host_path(path)));
  const auto temp = TRY(write_flushed_sibling(place, bytes));
  // A hard link publishes the file only where no file is: the rename that would not replace.
  int linked = posix::syscalls().link(temp.c_str(), place.path.c_str());
  int e = errno;
  ::unlink(temp.c_str());
  if (linked == 0) return true;
  if (e == EEXIST) return false;
  return fail(e);
}

std::expected<void, std::string> write_file(std::string_view path, std::string_view bytes) {
  return write_opened(host_path(path), O_WRONLY | O_CREAT | O_TRUNC, bytes);
}

namespace {

// Every appender takes the file's lock, so that nothing is appended between the size read under it
// and a truncation back to that size, and no line is split by another's write.
std::expected<void, std::string> append_whole_or_nothing(std::string_view path, std::string_view bytes, bool own_line) {
  const posix::WritePlace place = TRY(posix::write_place(host_path(path)));
  posix::UniqueFd fd = posix::open_fd(place.path.c_str(), O_RDWR | O_CREAT | O_APPEND | (place.guarded ? O_NOFOLLOW : 0));
  if (!fd) return fail(posix::write_failure(place, errno));
  int locked = posix::lock_within(fd.get(), LOCK_EX, LOCK_WAIT);
  if (locked == EWOULDBLOCK) return fail(lock_busy_text(path));
  if (locked != 0) return fail(lock_unusable_text(path, system_error_text(locked)));
  if (int e = posix::close_after(fd, posix::append_whole(fd.get(), bytes, own_line)); e != 0) return fail(e);
  return {};
}

}  // namespace

std::expected<void, std::string> append_to_file(std::string_view path, std::string_view bytes) {
  return append_whole_or_nothing(path, bytes, false);
}

std::expected<void, std::string> append_line(std::string_view path, std::string_view line) {
  return append_whole_or_nothing(path, line, true);
}

std::expected<void, std::string> create_directories(std::string_view path) {
  std::error_code ec;
  fs::create_directories(host_path(path), ec);
  if (ec) return fail(ec);
  return {};
}

std::expected<bool, std::string> create_new_directory(std::string_view path) {
  if (::mkdir(host_path(path).c_str(), 0755) == 0) return true;
  if (errno == EEXIST) return false;
  return fs_failure();
}

std::expected<std::string, std::string> make_private_folder(std::string_view name) {
  std::string temp = core::join_path(get_env("SystemRoot").value_or("C:\\Windows"), "Temp");
  std::string folder = core::join_path(temp, name);
  TRY(create_directories(temp));
  // Anything in the way goes, links themselves and never what they lead to; a folder that is
  // back before the mkdir below is refused as existing.
  TRY(remove_all(folder));
  if (::mkdir(host_path(folder).c_str(), 0700) != 0) return fs_failure();
  return folder;
}

std::expected<void, std::string> rename_path(std::string_view from, std::string_view to) {
  std::error_code ec;
  fs::rename(host_path(from), host_path(to), ec);
  if (ec) return fail(ec);
  return {};
}

std::expected<void, std::string> remove_file(std::string_view path) {
  if (::unlink(host_path(path).c_str()) != 0) return fs_failure();
  return {};
}

std::expected<void, std::string> remove_all(std::string_view path) {
  std::error_code ec;
  fs::remove_all(host_path(path), ec);
  if (ec) return fail(ec);
  return {};
}

std::expected<void, std::string> copy_file(std::string_view from, std::string_view to) {
  std::error_code ec;
  fs::copy_file(host_path(from), host_path(to), fs::copy_options::overwrite_existing, ec);
  if (ec) return fail(ec);
  return {};
}

std::expected<std::uint64_t, std::string> file_size(std::string_view path) {
  std::error_code ec;
  auto n = fs::file_size(host_path(path), ec);
  if (ec) return fail(ec);
  return n;
}

std::expected<std::chrono::system_clock::time_point, std::string> modified_time(std::string_view path) {
  struct stat st {};
  if (::stat(host_path(path).c_str(), &st) != 0) return std::unexpected(system_error_text(errno));
  auto since_epoch = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch));
}

std::expected<std::string, std::string> canonical_path(std::string_view path) {
  std::error_code ec;
  fs::path p = fs::canonical(host_path(path), ec);
  if (ec) return fail(ec);
  return p.string();
}

std::expected<std::vector<DirEntry>, std::string> list_directory(std::string_view path) {
  std::error_code ec;
  std::vector<DirEntry> out;
  for (fs::directory_iterator it(host_path(path), ec), end; !ec && it != end; it.increment(ec))
    out.push_back({it->path().filename().string(), it->is_directory()});
  if (ec) return fail(ec);
  // NTFS returns a folder's entries in case-insensitive name order.
  std::vector<std::pair<std::string, DirEntry>> keyed;
  keyed.reserve(out.size());
  for (auto& e : out) keyed.emplace_back(fold_name(e.name), std::move(e));
  std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : a.second.name < b.second.name;
  });
  for (size_t i = 0; i < keyed.size(); ++i) out[i] = std::move(keyed[i].second);
  return out;
}

}  // namespace quorvant::platform
