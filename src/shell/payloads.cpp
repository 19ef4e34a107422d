#include "shell/payloads.h"

#include <algorithm>
#include <functional>

#include "core/path_text.h"
#include "core/sha256.h"
#include "core/try.h"
#include "platform/file_names.h"
#include "platform/fs.h"
#include "platform/path_below.h"
#include "platform/shared_file.h"
#include "shell/data_dir.h"
#include "shell/payload_archive.h"
#include "shell/payload_stream.h"

namespace quorvant::shell {
namespace {

// One lock per payload, held across the program's copies as well as its threads: two unpackings
// of the same payload share its ".tmp" folder and would destroy each other's work, and a copy
// that found the payload missing must not read it before the other copy's rename. The lock file
// lies in the data directory, outside every folder an unpacking cleans.
enum class PayloadKind { tweaks, hw, gpu };

// Error: the lock's own message, naming its file.
std::expected<platform::FileLock, std::string> lock_payload(PayloadKind kind) {
  static constexpr const char* NAMES[] = {"unpack-tweaks.lock", "unpack-hw.lock", "unpack-gpu.lock"};
  std::string path = data_file_path(NAMES[static_cast<int>(kind)]);
  if (auto made = platform::create_directories(app_data_dir()); !made) return std::unexpected(platform::lock_unusable_text(path, made.error()));
  return platform::FileLock::acquire(path, platform::FileLock::Mode::exclusive);
}

std::string portable_dir() { return core::join_path(app_data_dir(), "portable"); }
std::string bin_dir() { return core::join_path(app_data_dir(), "bin"); }
std::string tweak_target(const EmbeddedPayload& p) { return core::join_path(portable_dir(), p.tag); }
std::string hw_target(const EmbeddedPayload& p) { return core::join_path(bin_dir(), "hw-" + std::string(p.tag)); }
std::string gpu_tester_path(const EmbeddedPayload& p) {
  return core::join_path(bin_dir(), "quorvant-gpu-" + std::string(p.tag) + ".exe");
}

bool tweak_catalog_present(const std::string& target) {
  return platform::is_regular_file(core::join_path(core::join_path(target, "tweaks"), "catalog.json"));
}

// Deletes the folders of `dir` that `stale` picks, errors ignored. Plain files stay: deleting a
// file as a folder fails on Windows, and that failure is ignored too.
void remove_stale_folders(const std::string& dir, const std::function<bool(const std::string&)>& stale) {
  auto entries = platform::list_directory(dir);
  if (!entries) return;
  for (const auto& e : *entries)
    if (e.is_directory && stale(e.name)) (void)platform::remove_all(core::join_path(dir, e.name));
}

// Unpacks the tweak archive into its target through the ".tmp" folder; false on any failure.
// The caller holds the tweak lock.
bool unpack_tweaks(const EmbeddedPayload& payload) {
  std::string target = tweak_target(payload);
  std::string temp = target + ".tmp";
  (void)platform::remove_all(temp);
  if (!platform::create_directories(temp)) return false;
  // A failed extraction leaves the ".tmp" folder behind; the next attempt removes it first.
  if (!extract_xz_zip(payload.xz, temp, UnsafeEntry::fail)) return false;
  (void)platform::remove_all(target);
  if (!platform::rename_path(temp, target)) return false;
  remove_stale_folders(portable_dir(), [&](const std::string& name) { return name != payload.tag; });
  return true;
}

// Unpacks the hardware archive into its target; the caller holds the hardware lock.
std::expected<std::string, std::string> unpack_hw(const EmbeddedPayload& payload) {
  std::string target = hw_target(payload);
  std::string temp = target + ".tmp";
  (void)platform::remove_all(temp);
  TRY(platform::create_directories(temp));
  TRY(extract_xz_zip(payload.xz, temp, UnsafeEntry::skip));
  TRY(platform::write_file(core::join_path(temp, ".ok"), payload.tag));
  (void)platform::remove_all(target);
  TRY(platform::rename_path(temp, target));
  std::string keep = "hw-" + std::string(payload.tag);
  remove_stale_folders(bin_dir(), [&](const std::string& name) { return name.starts_with("hw-") && name != keep; });
  return target;
}

// Writes the GPU test tool's file anew; the caller holds the GPU tester lock.
std::expected<std::string, std::string> unpack_gpu_tester(const EmbeddedPayload& payload) {
  std::string target = gpu_tester_path(payload);
  TRY(platform::create_directories(bin_dir()));
  const std::string zip = TRY(xz_decompress(payload.xz));
  const std::string program = TRY(read_zip_entry(zip, GPU_TESTER_ENTRY));
  std::string temp = target.substr(0, target.size() - 3) + "tmp";
  TRY(platform::write_file(temp, program));
  TRY(platform::rename_path(temp, target));
  if (auto entries = platform::list_directory(bin_dir()))
    for (const auto& e : *entries)
      if (e.name.starts_with("quorvant-gpu-") && core::join_path(bin_dir(), e.name) != target)
        (void)platform::remove_file(core::join_path(bin_dir(), e.name));
  return target;
}

// Where a payload file lies: its payload and the file below the payload's own folder, whose
// names are its path as the payload lists it.
struct PayloadPlace {
  PayloadKind kind;
  platform::PathBelow file;
};

// The payload folder `path` lies in, however the path reaches it: a caller may name it through a
// link or by a resolved path, and any folder on the way may have become a link since. The folders
// above the file are asked, the deepest first, whether the platform takes them for a payload's
// folder; what follows that folder in the path's text is the file's path in the payload.
std::optional<PayloadPlace> payload_place(std::string_view path, const EmbeddedPayload& tweaks, const EmbeddedPayload& hw,
                                          const EmbeddedPayload& gpu) {
  const std::string tweak_folder = tweak_target(tweaks), hw_folder = hw_target(hw), gpu_file = gpu_tester_path(gpu);
  const std::string tweak_key = platform::file_name_key(tweak_folder), hw_key = platform::file_name_key(hw_folder);
  const std::string bin_key = platform::file_name_key(bin_dir());
  auto place = [](PayloadKind kind, const std::string& folder, const std::string& relative) {
    return PayloadPlace{kind, {platform::host_path(folder), relative}};
  };
  std::string relative(core::file_name_of(path));
  for (std::string_view folder = core::parent_of(path); !folder.empty(); folder = core::parent_of(folder)) {
    const std::string key = platform::file_name_key(folder);
    if (key == hw_key) return place(PayloadKind::hw, hw_folder, relative);
    if (key == tweak_key) return place(PayloadKind::tweaks, tweak_folder, relative);
    if (key == bin_key && relative == core::file_name_of(gpu_file)) return place(PayloadKind::gpu, bin_dir(), relative);
    relative = std::string(core::file_name_of(folder)) + "/" + relative;
  }
  return std::nullopt;
}

const PayloadFile* find_file(const EmbeddedPayload& payload, std::string_view relative) {
  auto it = std::lower_bound(payload.files.begin(), payload.files.end(), relative,
                             [](const PayloadFile& f, std::string_view p) { return f.path < p; });
  return it != payload.files.end() && it->path == relative ? &*it : nullptr;
}

// The file's bytes when it is the payload's own regular file, reached through no link, and holds
// what the build recorded; a larger file is not read.
std::optional<std::string> matching_bytes(const platform::PathBelow& file, const PayloadFile& expected) {
  auto bytes = platform::read_file_below(file, expected.size);
  if (!bytes || core::sha256_hex(*bytes) != expected.sha256) return std::nullopt;
  return std::move(*bytes);
}

}  // namespace

// A payload in place is used without the lock: it came into being by one rename, whole.
std::expected<std::string, std::optional<std::string>> unpacked_tweak_payload(const EmbeddedPayload& payload) {
  std::string target = tweak_target(payload);
  if (tweak_catalog_present(target)) return target;
  auto lock = lock_payload(PayloadKind::tweaks);
  if (!lock) return std::unexpected(lock.error());
  if (tweak_catalog_present(target)) return target;  // another copy unpacked it meanwhile
  if (!unpack_tweaks(payload)) return std::unexpected(std::nullopt);
  return target;
}

std::expected<std::string, std::string> ensure_hw_payload(const EmbeddedPayload& payload) {
  std::string target = hw_target(payload);
  std::string marker = core::join_path(target, ".ok");
  if (platform::is_regular_file(marker)) return target;
  auto lock = TRY(lock_payload(PayloadKind::hw));
  if (platform::is_regular_file(marker)) return target;
  return unpack_hw(payload);
}

std::expected<std::string, std::string> ensure_gpu_tester_file(const EmbeddedPayload& payload) {
  std::string target = gpu_tester_path(payload);
  if (platform::is_regular_file(target)) return target;
  auto lock = TRY(lock_payload(PayloadKind::gpu));
  if (platform::is_regular_file(target)) return target;
  return unpack_gpu_tester(payload);
}

std::expected<std::string, std::string> read_payload_file(std::string_view path) {
  return read_payload_file(path, tweak_payload(), hw_payload(), gpu_tester_payload());
}

std::expected<PrivateCopy, std::string> copy_payload_file(std::string_view path) {
  return private_copy(core::file_name_of(path), TRY(read_payload_file(path)));
}

namespace {

// Why a payload file could not be restored: `why` after the path when there is one.
std::unexpected<std::string> unpack_again_failed(std::string_view path, std::string_view why = {}) {
  std::string text = "не удалось распаковать пакет заново для файла " + std::string(path);
  if (!why.empty()) text += ": " + std::string(why);
  return std::unexpected(text);
}

std::unexpected<std::string> damaged(std::string_view path) {
  return std::unexpected("файл пакета повреждён: " + std::string(path));
}

// The GPU test tool's bytes, checked against its recorded digest; the file is written anew when it differs.
std::expected<std::string, std::string> read_gpu_tester(std::string_view path, const platform::PathBelow& file,
                                                        const EmbeddedPayload& gpu) {
  const PayloadFile* expected = find_file(gpu, GPU_TESTER_ENTRY);
  if (!expected) return std::unexpected("файл не из пакета программы: " + std::string(path));
  auto lock = lock_payload(PayloadKind::gpu);
  if (!lock) return unpack_again_failed(path, lock.error());
  if (auto bytes = matching_bytes(file, *expected)) return std::move(*bytes);
  if (auto unpacked = unpack_gpu_tester(gpu); !unpacked) return unpack_again_failed(path, unpacked.error());
  if (auto bytes = matching_bytes(file, *expected)) return std::move(*bytes);
  return damaged(path);
}

}  // namespace

std::expected<std::string, std::string> read_payload_file(std::string_view path, const EmbeddedPayload& tweaks,
                                                          const EmbeddedPayload& hw, const EmbeddedPayload& gpu) {
  auto place = payload_place(path, tweaks, hw, gpu);
  if (!place) {
    auto bytes = platform::read_file(path);
    if (!bytes) return std::unexpected(std::string(path) + ": " + bytes.error());
    return std::move(*bytes);
  }
  if (place->kind == PayloadKind::gpu) return read_gpu_tester(path, place->file, gpu);

  const EmbeddedPayload& payload = place->kind == PayloadKind::tweaks ? tweaks : hw;
  const PayloadFile* expected = find_file(payload, place->file.names.generic_string());
  if (!expected) return std::unexpected("файл не из пакета программы: " + std::string(path));
  if (auto bytes = matching_bytes(place->file, *expected)) return std::move(*bytes);

  auto lock = lock_payload(place->kind);
  if (!lock) return unpack_again_failed(path, lock.error());
  if (auto bytes = matching_bytes(place->file, *expected)) return std::move(*bytes);  // another caller restored it meanwhile
  if (place->kind == PayloadKind::tweaks) {
    if (!unpack_tweaks(tweaks)) return unpack_again_failed(path);
  } else if (auto unpacked = unpack_hw(hw); !unpacked) {
    return unpack_again_failed(path, unpacked.error());
  }
  if (auto bytes = matching_bytes(place->file, *expected)) return std::move(*bytes);
  return damaged(path);
}

}  // namespace quorvant::shell
