// Where prepared installers live (the Update folder), their names, and the process-wide
// record of the installer that is ready to run.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quorvant::updater {

// The data directory's Update folder, created when missing, with every file directly in it
// deleted (sub-folders and undeletable files stay). Error: the system's text.
std::expected<std::string, std::string> updates_dir();

// "Quorvant-<version>-Setup.exe", with \ / : * ? " < > | in the version replaced by "_".
std::string installer_file_name(std::string_view version);

// The partial file of an installer path: its "exe" extension replaced by "part".
std::string partial_file_of(std::string_view installer_path);

// The SHA-256 of a file's content as 64 lower-case hexadecimal digits. Error: the system's text.
std::expected<std::string, std::string> file_sha256_hex(std::string_view path);

struct PreparedInstaller {
  std::string path;
  std::string version;
  std::string sha256;  // of the file as it was checked when prepared: it is hashed again before it runs
};

// The installer ready for update_restart; nothing until a download or copy succeeded.
std::optional<PreparedInstaller> prepared_installer();
void set_prepared_installer(PreparedInstaller installer);
// Tests: nothing is prepared, as when the process starts.
void forget_prepared_installer();

}  // namespace quorvant::updater
