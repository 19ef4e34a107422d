#include "platform/posix/write_place.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/path_text.h"
#include "platform/fs.h"
#include "platform/posix/unique_fd.h"
#include "platform/write_guard.h"

namespace fs = std::filesystem;

namespace quorvant::platform {
namespace {

struct GuardedFolder {
  fs::path path;                          // absolute, lexically normal
  std::shared_ptr<const UniqueFd> held;   // the folder as it was taken; none when refused
  std::string refusal;                    // why it was not taken; empty when taken
};

struct GuardedFolders {
  std::mutex mutex;
  std::vector<GuardedFolder> folders;
};

// Never destroyed: files are still written and removed by destructors of other statics at exit.
GuardedFolders& guarded_folders() {
  static GuardedFolders* guarded = new GuardedFolders;
  return *guarded;
}

fs::path normal_absolute(const fs::path& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  fs::path normal = (ec ? path : absolute).lexically_normal();
  if (!normal.empty() && normal.filename().empty()) normal = normal.parent_path();
  return normal;
}

bool strictly_inside(const fs::path& path, const fs::path& folder) {
  auto [end, rest] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return end == folder.end() && rest != path.end() && !rest->empty();
}

bool is_link(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool is_link_at(int folder, const std::string& name) {
  struct stat st {};
  return ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// What a guarded path is to be walked from: the held folder (a descriptor of its own), the
// refusal, or nothing when `path` is not guarded.
struct GuardLookup {
  std::optional<fs::path> folder;
  UniqueFd held;
  std::optional<std::string> refusal;
};

GuardLookup look_up(const fs::path& path) {
  GuardedFolders& guarded = guarded_folders();
  std::lock_guard lock(guarded.mutex);
  for (const GuardedFolder& folder : guarded.folders) {
    if (!folder.refusal.empty()) {
      if (path == folder.path || strictly_inside(path, folder.path)) return {folder.path, {}, folder.refusal};
    } else if (strictly_inside(path, folder.path)) {
      return {folder.path, UniqueFd(::fcntl(folder.held->get(), F_DUPFD_CLOEXEC, 0)), std::nullopt};
    }
  }
  return {};
}

// The folder `host` (shown as `shown`) opened, made first when missing, neither it nor its parent
// followed when a link; the refusal text otherwise.
std::expected<UniqueFd, std::string> take_folder(const fs::path& host, std::string_view shown) {
  const std::string unused = "Папка " + std::string(shown) + " не используется: ";
  auto link_refusal = [&](std::string_view link) {
    return std::unexpected(unused + std::string(link) +
                           " — ссылка на другую папку, через неё программа ничего не пишет и не удаляет");
  };
  const fs::path parent = host.parent_path();
  if (is_link(parent)) return link_refusal(core::parent_of(shown));
  std::error_code ec;
  fs::create_directories(parent, ec);  // the folders above as they resolve; a failure shows below
  UniqueFd above(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!above) {
    int error = errno;
    if (is_link(parent)) return link_refusal(core::parent_of(shown));
    return std::unexpected(unused + system_error_text(error));
  }
  const std::string name = host.filename().string();
  if (::mkdirat(above.get(), name.c_str(), 0755) != 0 && errno != EEXIST) return std::unexpected(unused + system_error_text(errno));
  UniqueFd held(::openat(above.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!held) {
    int error = errno;
    if (is_link_at(above.get(), name)) return link_refusal(shown);
    return std::unexpected(unused + system_error_text(error));
  }
  return held;
}

}  // namespace

std::expected<void, std::string> guard_writes_below(std::string_view folder) {
  GuardedFolder entry{normal_absolute(host_path(folder)), nullptr, {}};
  auto held = take_folder(entry.path, folder);
  if (held) entry.held = std::make_shared<const UniqueFd>(std::move(*held));
  else entry.refusal = held.error();

  GuardedFolders& guarded = guarded_folders();
  std::lock_guard lock(guarded.mutex);
  auto same = std::find_if(guarded.folders.begin(), guarded.folders.end(),
                           [&](const GuardedFolder& f) { return f.path == entry.path; });
  if (same != guarded.folders.end()) *same = entry;
  else guarded.folders.push_back(entry);
  if (!held) return std::unexpected(held.error());
  return {};
}

namespace posix {

std::string link_text(const fs::path& link) { return "запись через ссылку не выполняется: " + link.string(); }

std::expected<void, std::string> usable_path(const fs::path& target) {
  if (auto refusal = look_up(normal_absolute(target)).refusal) return std::unexpected(*refusal);
  return {};
}

std::expected<WritePlace, std::string> write_place(const fs::path& target, MissingFolders missing) {
  WritePlace place;
  place.path = place.target = target;
  fs::path normal = normal_absolute(target);
  GuardLookup guard = look_up(normal);
  if (guard.refusal) return std::unexpected(*guard.refusal);
  if (!guard.folder) return place;
  if (!guard.held) return std::unexpected(system_error_text(errno));

  // Name by name from the folder held since it was guarded, each opened only when it is a real folder.
  UniqueFd held = std::move(guard.held);
  fs::path reached = *guard.folder;
  for (const fs::path& name : normal.parent_path().lexically_relative(*guard.folder)) {
    if (name.empty() || name == ".") continue;
    reached /= name;
    auto open_next = [&] {
      return UniqueFd(::openat(held.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    };
    UniqueFd next = open_next();
    if (!next && errno == ENOENT && missing == MissingFolders::make) {
      if (::mkdirat(held.get(), name.c_str(), 0755) != 0 && errno != EEXIST) return std::unexpected(system_error_text(errno));
      next = open_next();
    }
    if (!next) {
      int error = errno;
      if (is_link_at(held.get(), name.string())) return std::unexpected(link_text(reached));
      return std::unexpected(system_error_text(error));
    }
    held = std::move(next);
  }
  // The held folder by its descriptor: a folder swapped for a link after this walk is not followed.
  place.path = fs::path(descriptor_path(held.get())) / normal.filename();
  place.folder = std::move(held);
  place.guarded = true;
  return place;
}

std::string write_failure(const WritePlace& place, int error) {
  if (place.guarded && error == ELOOP) return link_text(place.target);
  return system_error_text(error);
}

std::expected<UniqueFd, std::string> open_to_write(const fs::path& target, int flags) {
  auto place = write_place(target);
  if (!place) return std::unexpected(place.error());
  UniqueFd fd = open_fd(place->path.c_str(), flags | (place->guarded ? O_NOFOLLOW : 0));
  if (!fd) return std::unexpected(write_failure(*place, errno));
  return fd;
}

}  // namespace posix
}  // namespace quorvant::platform
