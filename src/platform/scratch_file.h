// A file the program makes for itself to measure a drive (bench.tmp in the data directory, the
// scratch files in a drive's root), in folders that other processes can write: it is created new
// by the program, opened again only through its own handle and deleted only while its name still
// leads to it, so that nothing planted at its name is written through, read or deleted through.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "platform/unbuffered_file.h"
#include "platform/unique_fd.h"

namespace quorvant::platform {

// The program's own scratch file; deleted with the object (or by remove). Movable; not thread-safe.
class ScratchFile {
 public:
  // Creates `path` as a new, empty regular file. A regular file already there (a scratch file an
  // earlier run left behind) is deleted first; a link or junction there is neither followed nor
  // deleted: "запись через ссылку не выполняется: " and the path; a folder there: the system's
  // text for a folder; anything else there: the system's text for an existing file. Below a
  // guarded folder (write_guard.h) the folders on the way are those of its rules.
  // Error otherwise: the system's text.
  static std::expected<ScratchFile, std::string> create(std::string_view path);

  ScratchFile(ScratchFile&&) noexcept = default;
  ScratchFile& operator=(ScratchFile&&) = delete;
  ~ScratchFile() { remove(); }

  // This file opened again, never by its path: for reading and writing through to the drive,
  // keeping its content (OPEN_ALWAYS of the file created), or for reading; both bypass the cache
  // where the file system can. Error: the system's text.
  std::expected<UnbufferedFile, std::string> open_write_through() const;
  std::expected<UnbufferedFile, std::string> open_read() const;

  // Deletes the file when its name still leads to it; whatever else is there by then stays.
  // Failures are ignored: the caller has nothing to do about a scratch file that cannot go.
  void remove();

 private:
  ScratchFile(UniqueFd folder, std::string name, UniqueFd file)
      : folder_(std::move(folder)), name_(std::move(name)), file_(std::move(file)) {}
  UniqueFd folder_;  // the folder the file was created in
  std::string name_;
  UniqueFd file_;    // the file as created
};

}  // namespace quorvant::platform
