/*
 * Turns a setup program the user picked into one that an update can start. check_installer_file
 * reads its version resource into an InstallerInfo, copy_installer uses that record to bring the
 * file into the Update folder and verify it, and restart_into_prepared_installer starts whichever
 * installer is recorded as prepared. copy_installer only returns its result: the caller has to
 * hand it to set_prepared_installer before a restart can find it. The SHA-256 in that result ties
 * the steps together, because the restart compares the file with it again.
 */
#include "updater/installer_copy.h"

#include "core/json.h"
#include "core/path_text.h"
#include "core/hex.h"
#include "core/sha256.h"
#include "core/text.h"
#include "core/try.h"
#include "platform/file_stream.h"
#include "platform/fs.h"
#include "shell/app_exit.h"
#include "shell/data_dir.h"
#include "shell/private_files.h"
#include "shell/product.h"
#include "updater/setup_program.h"
#include "updater/manifest.h"
#include "updater/version_info.h"

namespace quorvant::updater {
namespace {

constexpr size_t COPY_CHUNK = 1 << 20;
constexpr std::string_view COPY_FAILED_CHECK = "Копия установщика не прошла проверку";
constexpr std::string_view INSTALLER_CHANGED = "Подготовленный установщик изменился после проверки — подготовь обновление заново";

// Only the text after the last dot of the file name counts, in either ASCII case: "Setup.EXE"
// passes, "setup.exe.bak" and a name without a dot do not.
bool has_exe_extension(std::string_view path) {
  std::string_view name = core::file_name_of(path);
  size_t dot = name.rfind('.');
  return dot != std::string_view::npos && core::iequals_ascii(name.substr(dot + 1), "exe");
}

// Whether `path` lies directly in the Update folder, where a copy would delete its own source.
bool lies_in_update_folder(std::string_view path) {
  // Compares canonical paths, so that another spelling of the same folder still matches. A file in
  // a sub-folder gives false, and so does a path that cannot be resolved.
  auto file = platform::canonical_path(path);
  auto folder = platform::canonical_path(shell::data_file_path("Update"));
  return file && folder && core::parent_of(*file) == *folder;
}

// Stands in for the copy when the file is already in the Update folder. Size and version must
// still be what check_installer_file read; the digest is computed here because no copy loop has
// produced one.
std::expected<PreparedInstaller, std::string> prepare_in_place(const InstallerInfo& info, const CopyProgress& progress) {
  auto size = platform::file_size(info.path);
  if (!size || *size != info.size) return std::unexpected("Файл скопировался не полностью");
  progress(info.size, info.size);
  auto digest = file_sha256_hex(info.path);
  auto read = read_version_info(info.path);
  if (!digest || !read || read->version != info.version) return std::unexpected(std::string(COPY_FAILED_CHECK));
  return PreparedInstaller{info.path, info.version, *digest};
}

}  // namespace

Json installer_info_json(const InstallerInfo& info) {
  return Json{{"path", info.path},       {"product", info.product}, {"version", info.version},
              {"current", shell::PRODUCT_VERSION}, {"cmp", info.cmp},        {"size", info.size}};
}

std::expected<InstallerInfo, std::string> check_installer_file(std::string_view path) {
  if (!platform::path_exists(path)) return std::unexpected("Файл не найден");
  // A directory or an unreadable size becomes 0 instead of an error; the checks below decide
  // whether the path is accepted.
  std::uint64_t size = platform::is_directory(path) ? 0 : platform::file_size(path).value_or(0);
  if (!has_exe_extension(path)) return std::unexpected("Нужен файл установщика .exe (Quorvant-X.Y.Z-Setup.exe)");
  auto version = read_version_info(path);
  if (!version) return std::unexpected("У файла нет сведений о версии — это не установщик Quorvant");
  if (!core::iequals_ascii(version->product_name, shell::PRODUCT_NAME) || version->version.empty())
    return std::unexpected("Это не установщик Quorvant (" +
                           (version->product_name.empty() ? std::string("без названия") : version->product_name) + ")");
  return InstallerInfo{std::string(path), version->product_name, version->version,
                       compare_versions(version->version, shell::PRODUCT_VERSION), size};
}

std::expected<PreparedInstaller, std::string> copy_installer(const InstallerInfo& info, const CopyProgress& progress) {
  // Must stay ahead of updates_dir(), which deletes the files lying directly in that folder.
  if (lies_in_update_folder(info.path)) return prepare_in_place(info, progress);
  std::string final_path = core::join_path(TRY(updates_dir()), installer_file_name(info.version));
  std::string partial = partial_file_of(final_path);
  auto source = platform::InputFile::open(info.path);
  if (!source) return std::unexpected("Не открылся файл: " + source.error());
  auto copy = platform::OutputFile::create(partial);
  if (!copy) return std::unexpected("Не создалась копия: " + copy.error());

  core::Sha256 digest;
  std::string buffer(COPY_CHUNK, '\0');
  std::uint64_t copied = 0;
  for (;;) {
    const size_t n = TRY(source->read(buffer.data(), buffer.size()));
    if (n == 0) break;
    std::string_view piece(buffer.data(), n);
    TRY(copy->write(piece));
    // Hashes the bytes as they were read from the source, so that the file on disk can be compared
    // with them after the rename.
    digest.update(piece);
    copied += n;
    progress(copied, info.size);
  }
  // Closed before the removal or rename below, which would otherwise meet this function's own open
  // handle.
  TRY(copy->close());
  // The source may have changed since it was inspected: 5000000 bytes then and 4999000 copied now
  // is refused.
  if (copied != info.size) {
    (void)platform::remove_file(partial);
    return std::unexpected("Файл скопировался не полностью");
  }
  TRY(platform::rename_path(partial, final_path));
  // Hashed again in place: nothing else may have written the file between the copy and the rename.
  auto final_digest = file_sha256_hex(final_path);
  if (!final_digest || *final_digest != core::to_hex(digest.finish())) {
    (void)platform::remove_file(final_path);
    return std::unexpected(std::string(COPY_FAILED_CHECK));
  }
  // Plain string equality is enough, since both versions come from read_version_info.
  auto read = read_version_info(final_path);
  if (!read || read->version != info.version) return std::unexpected(std::string(COPY_FAILED_CHECK));
  return PreparedInstaller{final_path, info.version, *final_digest};
}

std::expected<void, std::string> restart_into_prepared_installer() {
  auto prepared = prepared_installer();
  if (!prepared) return std::unexpected("Обновление ещё не подготовлено");
  // The record can outlive its file: a later copy or download calls updates_dir(), which clears
  // the folder.
  if (!platform::is_regular_file(prepared->path))
    return std::unexpected("Подготовленный установщик пропал — выбери файл заново");
  // The Update folder is writable by the user's programs and the installer runs elevated: the
  // bytes hashed here go to a folder only this program writes, and that copy is what starts.
  auto bytes = platform::read_file(prepared->path);
  if (!bytes || !core::iequals_ascii(core::sha256_hex(*bytes), prepared->sha256)) return std::unexpected(std::string(INSTALLER_CHANGED));
  shell::PrivateCopy copy = TRY(shell::private_copy(core::file_name_of(prepared->path), *bytes));
  if (!copy.files.unchanged()) return std::unexpected(std::string(INSTALLER_CHANGED));
  TRY(start_setup_program(copy.path, {"/P", "/R"}));
  // Reached only once the setup program has started. The exit request comes last, so a failed
  // start leaves the application running.
  copy.files.keep();
  shell::request_app_exit(0);
  return {};
}

}  // namespace quorvant::updater
