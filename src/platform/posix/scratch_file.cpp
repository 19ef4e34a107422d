#include "platform/scratch_file.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "core/try.h"
#include "platform/fs.h"
#include "platform/posix/unique_fd.h"
#include "platform/posix/write_place.h"

namespace fs = std::filesystem;

namespace quorvant::platform {
namespace {

std::unexpected<std::string> system_failure(int error) { return std::unexpected(system_error_text(error)); }

// The folder of `place` held open: the guarded walk's, else the folder by its path.
std::expected<UniqueFd, std::string> held_folder(posix::WritePlace& place) {
  if (place.folder) return std::move(place.folder);
  fs::path parent = place.target.parent_path();
  UniqueFd folder = posix::open_fd(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY);
  if (!folder) return system_failure(errno);
  return folder;
}

// A new file at `name`, never an existing one nor through a link.
UniqueFd create_new(int folder, const std::string& name) {
  return UniqueFd(::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
}

}  // namespace

std::expected<ScratchFile, std::string> ScratchFile::create(std::string_view path) {
  posix::WritePlace place = TRY(posix::write_place(host_path(path)));
  UniqueFd folder = TRY(held_folder(place));
  const std::string name = place.target.filename().string();
  UniqueFd file = create_new(folder.get(), name);
  if (!file && errno == EEXIST) {
    struct stat st {};
    if (::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return system_failure(errno);
    if (S_ISLNK(st.st_mode)) return std::unexpected(posix::link_text(fs::path(std::string(path))));
    if (S_ISDIR(st.st_mode)) return system_failure(EISDIR);
    if (!S_ISREG(st.st_mode)) return system_failure(EEXIST);
    // A scratch file left behind: its name goes, never its content (a second name of another file
    // is only a name); what is planted in the moment between finds the name taken.
    if (::unlinkat(folder.get(), name.c_str(), 0) != 0 && errno != ENOENT) return system_failure(errno);
    file = create_new(folder.get(), name);
  }
  if (!file) return system_failure(errno);
  return ScratchFile(std::move(folder), name, std::move(file));
}

std::expected<UnbufferedFile, std::string> ScratchFile::open_write_through() const {
  return UnbufferedFile::open_write_through(posix::descriptor_path(file_.get()));
}

std::expected<UnbufferedFile, std::string> ScratchFile::open_read() const { return UnbufferedFile::open_read(posix::descriptor_path(file_.get())); }

void ScratchFile::remove() {
  if (!file_ || !folder_) return;
  struct stat own {}, named {};
  if (::fstat(file_.get(), &own) == 0 &&
      ::fstatat(folder_.get(), name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && own.st_dev == named.st_dev &&
      own.st_ino == named.st_ino)
    (void)::unlinkat(folder_.get(), name_.c_str(), 0);
  file_.reset();
  folder_.reset();
}

}  // namespace quorvant::platform
