/*
 * Fetches the setup program named by the cached manifest and accepts it only when size, digest and
 * version resource all agree with that manifest. The HTTP body flows piece by piece into
 * InstallerWriter, which regroups it into chunks, hashes and writes them, and reports progress.
 * After the transfer the order is fixed: finish() flushes the remainder, the file is closed, size
 * and digest are checked, and only then does the partial file get its final name. The result is
 * returned to the caller and not recorded as prepared here.
 */
#include "updater/installer_download.h"

#include "core/path_text.h"
#include "core/hex.h"
#include "core/sha256.h"
#include "core/text.h"
#include "core/try.h"
#include "platform/file_stream.h"
#include "platform/fs.h"
#include "shell/product.h"
#include "updater/update_check.h"
#include "updater/update_server.h"
#include "updater/version_info.h"

namespace quorvant::updater {
namespace {

constexpr size_t DOWNLOAD_CHUNK = 65536;
// Equals four download chunks, so with full chunks every fourth one triggers a report.
constexpr std::uint64_t REPORT_EVERY = 262144;
constexpr std::string_view DIGEST_MISMATCH = "Контрольная сумма не сошлась: файл повреждён или подменён";

// The body as the download loop sees it: reads of 64 KiB, never past the promised size + 1.
class InstallerWriter {
 public:
  InstallerWriter(platform::OutputFile& file, std::uint64_t size, const DownloadProgress& progress)
      : file_(file), size_(size), progress_(progress) {}

  // Pieces may have any length; they collect in pending_ until a full chunk can be consumed. With
  // a promised size of 100000, one chunk of 65536 is consumed and up to 34464 bytes wait; one byte
  // more makes the sum 100001, and finish() pushes the rest through so that consume() returns the
  // size error at once.
  std::expected<void, std::string> receive(std::string_view piece) {
    pending_.append(piece);
    while (pending_.size() >= DOWNLOAD_CHUNK) {
      TRY(consume(std::string_view(pending_).substr(0, DOWNLOAD_CHUNK)));
      pending_.erase(0, DOWNLOAD_CHUNK);
    }
    // More than promised has arrived: the next read would already go past the limit.
    if (received_ + pending_.size() > size_) return finish();
    return {};
  }

  // Takes the rest of the body.
  std::expected<void, std::string> finish() {
    std::string rest = std::move(pending_);
    pending_.clear();
    if (rest.empty()) return {};
    return consume(rest);
  }

  std::uint64_t received() const { return received_; }
  // Call after finish(): bytes still waiting in pending_ are not in the hash yet.
  std::string digest() { return core::to_hex(sha256_.finish()); }

 private:
  // Hashes and writes before testing the size, so on the "larger than promised" error the partial
  // file already holds the excess and the caller must discard it. Progress comes after that test
  // and therefore never exceeds the total.
  std::expected<void, std::string> consume(std::string_view bytes) {
    sha256_.update(bytes);
    TRY(file_.write(bytes));
    received_ += bytes.size();
    if (received_ > size_) return std::unexpected("Файл на сайте больше, чем обещано");
    if (received_ - reported_ >= REPORT_EVERY || received_ == size_) {
      progress_(received_, size_);
      reported_ = received_;
    }
    return {};
  }

  platform::OutputFile& file_;
  std::uint64_t size_;
  const DownloadProgress& progress_;
  core::Sha256 sha256_;
  std::string pending_;
  std::uint64_t received_ = 0;
  std::uint64_t reported_ = 0;
};

// A sink failure keeps its own text, a connection lost after the body began is reported as a
// broken download, and the rest gets the wording of the update check.
std::string download_error_text(const shell::HttpFailure& failure) {
  if (failure.kind == shell::HttpFailure::Kind::sink) return failure.text;
  if (failure.kind == shell::HttpFailure::Kind::transport && failure.body_started)
    return "Загрузка оборвалась: " + failure.text;
  return update_http_error_text(failure);
}

}  // namespace

std::expected<PreparedInstaller, std::string> download_installer(std::string_view channel,
                                                                 const DownloadProgress& progress) {
  auto cached = read_update_cache(channel);
  if (!cached) return std::unexpected("Сначала проверь обновления");
  const Manifest& m = cached->manifest;
  const Asset& setup = m.setup;
  // Only the length of the digest is tested here; 64 characters that are not hexadecimal fail
  // later, at the comparison.
  if (setup.url.empty() || setup.size == 0 || setup.sha256.size() != 64)
    return std::unexpected("В файле обновлений нет установщика");
  if (!is_allowed_update_url(setup.url)) return std::unexpected("Установщик можно скачать только по https");

  // updates_dir() deletes earlier installers, so it runs only after the manifest has passed the
  // checks above.
  std::string final_path = core::join_path(TRY(updates_dir()), installer_file_name(m.version));
  std::string partial = partial_file_of(final_path);
  auto file = platform::OutputFile::create(partial);
  if (!file) return std::unexpected("Не создался файл: " + file.error());
  // Used for failures up to the rename. It closes the file before removing it, so that the removal
  // does not meet the handle still open here.
  auto fail = [&](std::string message) -> std::expected<PreparedInstaller, std::string> {
    (void)file->close();
    (void)platform::remove_file(partial);
    return std::unexpected(std::move(message));
  };

  InstallerWriter writer(*file, setup.size, progress);
  auto got = shell::http_get(make_update_agent(true), setup.url,
                      [&](std::string_view piece) { return writer.receive(piece); });
  if (!got) return fail(download_error_text(got.error()));
  if (auto rest = writer.finish(); !rest) return fail(rest.error());
  if (auto closed = file->close(); !closed) return fail(closed.error());
  // Too many bytes have already been refused by the writer, so this catches a body that ended
  // early, and does so before the digest would report it as damage.
  if (writer.received() != setup.size) return fail("Установщик скачался не полностью");
  if (!core::iequals_ascii(writer.digest(), setup.sha256)) return fail(std::string(DIGEST_MISMATCH));

  TRY(platform::rename_path(partial, final_path));
  // Hashed again in place: nothing else may have written the file between the check and the rename.
  auto final_digest = file_sha256_hex(final_path);
  if (!final_digest || !core::iequals_ascii(*final_digest, setup.sha256)) {
    (void)platform::remove_file(final_path);
    return std::unexpected(std::string(DIGEST_MISMATCH));
  }
  auto info = read_version_info(final_path);
  if (!info || !core::iequals_ascii(info->product_name, shell::PRODUCT_NAME) || compare_versions(info->version, m.version) != 0) {
    (void)platform::remove_file(final_path);
    return std::unexpected("Скачанный файл — не установщик этой версии Quorvant");
  }
  return PreparedInstaller{final_path, m.version, *final_digest};
}

}  // namespace quorvant::updater
