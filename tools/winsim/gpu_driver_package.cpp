// Gpu-Driver.ps1's stand-in: Download, Prepare and Install. A package is a ZIP holding
// manifest.json {vendor, version, date, publisher, signed, restart, infs, components [{id, name,
// required}]} and a folder components\<id> per component; Prepare and Install refuse a package
// whose signature does not hold or whose publisher is not the vendor's.
#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

#include "core/text.h"
#include "gpu_driver.h"
#include "loopback_http.h"
#include "platform/fs.h"
#include "platform/registry.h"
#include "shell/payload_archive.h"
#include "stored_zip.h"

namespace winsim::gpu {
namespace {

using quorvant::Json;
namespace platform = quorvant::platform;

constexpr std::string_view MANIFEST = "manifest.json";
// Prepare writes this file as its last step and Install reads no other description, so its
// presence marks a folder as prepared.
constexpr std::string_view PREPARED = "prepared.json";

// Adds a backslash only when the folder does not already end in a separator; an empty folder gives
// the bare name.
std::string join(std::string_view folder, std::string_view name) {
  std::string out(folder);
  if (!out.empty() && out.back() != '\\' && out.back() != '/') out += '\\';
  return out + std::string(name);
}

// The package a catalogue entry stands for: what the vendor's server would send.
std::string catalogue_package(const Json& entry) {
  // Marked as signed and given the entry's publisher, so Prepare accepts the package as long as
  // that publisher is the vendor's. It asks for a restart after the install.
  Json manifest{{"vendor", entry["vendor"]},       {"version", entry["version"]}, {"date", entry["date"]},
                {"publisher", entry["publisher"]}, {"signed", true},              {"restart", true},
                {"infs", Json::array({entry["vendor"].get<std::string>() + "_display.inf"})},
                {"components", entry["components"]}};
  quorvant::tools::StoredZipWriter zip;
  zip.add(MANIFEST, manifest.dump(2));
  for (const auto& c : entry["components"])
    zip.add("components/" + c["id"].get<std::string>() + "/" + c["id"].get<std::string>() + ".inf", "; " + c["name"].get<std::string>() + "\r\n");
  // Bulk, so that the download takes a while on a paced machine.
  zip.add("components/display/payload.bin", std::string(3 << 20, '\x5a'));
  return zip.finish();
}

// Streams `url` into `sink`: loopback http for real, an https address of the catalogue as its
// generated package; anything else refused.
std::expected<void, std::string> fetch(const std::string& url, const HttpHead& head, const HttpPiece& piece) {
  // Loopback is tested first, as it is the one plain http source allowed. For a catalogue package
  // `head` is called before the first piece, so that the progress knows the total; an error from
  // `piece` ends the transfer and is passed on.
  if (is_loopback_http(url)) return loopback_get(url, head, piece);
  if (!url.starts_with("https://")) return std::unexpected("Пакет скачивается только по https: " + url);
  const Json w = world();
  for (const auto& entry : w["catalogue"]) {
    // The whole address must be equal, and the first entry that has it supplies the package.
    if (entry.value("url", "") != url) continue;
    std::string bytes = catalogue_package(entry);
    head(bytes.size());
    // substr shortens the last piece to what is left: 150000 bytes arrive as 65536, 65536 and
    // 18928.
    for (size_t pos = 0; pos < bytes.size(); pos += 64 * 1024)
      if (auto ok = piece(std::string_view(bytes).substr(pos, 64 * 1024)); !ok) return ok;
    return {};
  }
  return std::unexpected("Сервер не ответил: " + url);
}

// Prints PROGRESS on each percent change, pacing the transfer on a paced machine.
class DownloadProgress {
 public:
  // The pace is read once here, so a change to drivers.json during a transfer has no effect on it.
  explicit DownloadProgress(const Say& say) : say_(say), pace_(pace_ms()) {}
  // An unknown length is kept as 0. The bytes are then counted without PROGRESS lines, and
  // download() leaves out its completeness check.
  void total(std::optional<std::uint64_t> bytes) { total_ = bytes.value_or(0); }
  void add(size_t bytes) {
    done_ += bytes;
    if (total_ == 0) return;
    // Capped at 100, so that a server sending more than it announced cannot push the percentage
    // past the end.
    auto pct = static_cast<int>(std::min<std::uint64_t>(100, done_ * 100 / total_));
    // Prints each percent even when one piece covers several: with a total of 1000000, a first
    // piece of 65536 bytes reaches 6 percent and prints 1 to 6. At a pace of 15 ms that takes at
    // least 90 ms.
    while (shown_ < pct) {
      ++shown_;
      if (pace_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pace_));
      // The fields are the percent, the MiB done and the MiB in total, rounded down: halfway
      // through 200 MiB it prints "PROGRESS 50 100 200". The done figure comes from the percent
      // shown, not from the exact byte count.
      say_("PROGRESS " + std::to_string(shown_) + " " + std::to_string((total_ * shown_ / 100) >> 20) + " " +
           std::to_string(total_ >> 20));
    }
  }
  std::uint64_t done() const { return done_; }
  std::uint64_t announced() const { return total_; }

 private:
  // Held by reference, so the caller's Say must outlive this object.
  const Say& say_;
  int pace_;
  std::uint64_t total_ = 0, done_ = 0;
  int shown_ = 0;
};

// Serves both the package's own manifest and the prepared one; the error is text ready for a FAIL
// line. Anything but a JSON object is refused, because the callers look up keys with value(),
// which throws on other types.
std::expected<Json, std::string> read_manifest(std::string_view folder, std::string_view name) {
  auto text = platform::read_file(join(folder, name));
  if (!text) return std::unexpected("В пакете нет описания (" + std::string(MANIFEST) + ")");
  auto doc = quorvant::core::parse_json_strict(*text, "manifest");
  if (!doc || !doc->is_object()) return std::unexpected("Описание пакета повреждено");
  return *doc;
}

// The signature check of a package: valid, and by the vendor's publisher.
std::optional<std::string> signature_problem(const Json& manifest, std::string_view vendor) {
  // The signature is a flag in the manifest here; a missing flag counts as not signed.
  if (!manifest.value("signed", false)) return "Подпись пакета недействительна";
  std::string publisher = manifest.value("publisher", "");
  // Needs the full publisher name: for "intel", "Intel" is refused and "Intel Corporation" passes.
  if (publisher != vendor_publisher(vendor))
    return "Пакет подписан не производителем " + std::string(vendor) + ": " + (publisher.empty() ? "без издателя" : publisher);
  return std::nullopt;
}

// Returns the exit code, so that an action can print and leave in one statement.
int fail(const Say& say, const std::string& text) {
  say("FAIL " + text);
  return 1;
}

// Empty parts are dropped, so "hdmi,,physx" gives two ids and "" gives none. Spaces are not
// trimmed: "hdmi, physx" yields " physx", which matches no component of that name.
std::vector<std::string> split_components(std::string_view text) {
  std::vector<std::string> out;
  for (size_t pos = 0; pos <= text.size();) {
    size_t comma = std::min(text.find(',', pos), text.size());
    if (comma > pos) out.emplace_back(text.substr(pos, comma - pos));
    pos = comma + 1;
  }
  return out;
}

// Publishes the package in the driver store and points the vendor's adapters at it.
void register_driver(const Json& manifest, bool clean_install) {
  std::string vendor = manifest.value("vendor", "");
  // The store is rebuilt and numbered within a single update, so the numbers are taken from the
  // same content that is written back.
  update_world([&](Json& w) {
    Json store = Json::array();
    int next = 1;
    for (const auto& p : w["store"]) {
      // Skips the "oem" prefix and reads the number after it, so names must have the form
      // oemN.inf: from oem12.inf and oem7.inf the next is 13. It runs before the skip below, so
      // the number of a package removed in this pass is not handed out again.
      next = std::max(next, std::atoi(p.value("published", "oem0.inf").c_str() + 3) + 1);
      if (clean_install && p.value("class", "") == "Display" && vendor_of(p.value("provider", "")) == vendor) continue;
      store.push_back(p);
    }
    // Each INF becomes a store entry of its own with the next number. The publisher also serves as
    // provider, from which a later clean-up works out the vendor.
    for (const auto& inf : manifest.value("infs", Json::array()))
      store.push_back({{"published", "oem" + std::to_string(next++) + ".inf"}, {"inf", inf}, {"provider", manifest["publisher"]},
                       {"class", "Display"}, {"version", manifest["version"]}, {"date", manifest["date"]},
                       {"publisher", manifest["publisher"]}});
    w["store"] = std::move(store);
    // Stays set, and is reported as a pending restart, until perform_recorded_restart clears it.
    if (manifest.value("restart", false)) w["restartNeeded"] = true;
  });
}

// The vendor's adapters in the display class key, given the new driver.
int point_adapters(const Json& manifest) {
  // Counts the adapters of the vendor that could be opened for writing. A result of 0 makes the
  // caller warn, not fail, since the package is already in the store.
  int changed = 0;
  auto cls = platform::reg_open(platform::RegRoot::local_machine, DISPLAY_CLASS);
  if (!cls) return 0;
  for (const auto& sub : cls->subkeys().value_or(std::vector<std::string>{})) {
    auto key = platform::reg_open(platform::RegRoot::local_machine, std::string(DISPLAY_CLASS) + "\\" + sub,
                                  platform::RegAccess::read_write);
    if (!key || vendor_of(key->text("MatchingDeviceId").value_or("")) != manifest.value("vendor", "")) continue;
    (void)key->set_value("DriverVersion", platform::reg_sz(manifest.value("version", "")));
    (void)key->set_value("DriverDate", platform::reg_sz(manifest.value("date", "")));
    (void)key->set_value("ProviderName", platform::reg_sz(manifest.value("publisher", "")));
    ++changed;
  }
  return changed;
}

}  // namespace

// Writes to a ".part" file and renames it at the end, so `out` appears only after a complete
// transfer. A failed transfer leaves the partial file, which the next attempt removes first.
int download(const EngineCall& call) {
  Say say = [&call](const std::string& line) { call.streams.line(line); };
  std::string url = call.text("Url"), out = call.text("Out");
  if (url.empty()) return fail(say, "Не указан адрес пакета");
  if (out.empty()) return fail(say, "Не указан файл для сохранения");
  // fetch() refuses such an address as well; checking here keeps a refused one from touching the
  // disk or printing a step.
  if (!is_loopback_http(url) && !url.starts_with("https://")) return fail(say, "Пакет скачивается только по https: " + url);
  std::string part = out + ".part";
  (void)platform::remove_file(part);
  // Creating the empty file first reports an unwritable destination before any transfer, and gives
  // the rename something to move when the body is empty.
  if (auto made = platform::write_file(part, ""); !made) return fail(say, "Не удалось создать " + part + ": " + made.error());
  say("STEP 1/2 Скачивание " + url_file_name(url));
  DownloadProgress progress(say);
  auto got = fetch(
      url, [&progress](std::optional<std::uint64_t> length) { progress.total(length); },
      [&](std::string_view piece) -> std::expected<void, std::string> {
        // Written before it is counted, so the progress does not include bytes that failed to
        // reach the disk.
        if (auto ok = platform::append_to_file(part, piece); !ok) return ok;
        progress.add(piece.size());
        return {};
      });
  if (!got) return fail(say, "Пакет не скачан: " + got.error());
  // Catches a connection that ended early without an error; without an announced length there is
  // nothing to compare.
  if (progress.announced() != 0 && progress.done() != progress.announced()) return fail(say, "Пакет скачан не полностью");
  say("STEP 2/2 Сохранение");
  if (auto moved = platform::rename_path(part, out); !moved) return fail(say, moved.error());
  say("DONE " + out);
  return 0;
}

int prepare(const EngineCall& call) {
  Say say = [&call](const std::string& line) { call.streams.line(line); };
  std::string vendor = call.text("Vendor"), package = call.text("Package"), dir = call.text("Dir");
  if (vendor.empty() || package.empty() || dir.empty()) return fail(say, "Нужны производитель, пакет и папка");
  say("STEP 1/3 Распаковка пакета");
  auto bytes = platform::read_file(package);
  if (!bytes) return fail(say, "Пакет не найден: " + package);
  // The package is unpacked and checked beside the target, so an earlier preparation in `dir`
  // survives a package that is refused.
  std::string staging = dir + ".staging";
  (void)platform::remove_all(staging);
  (void)platform::create_directories(staging);
  if (auto unpacked = quorvant::shell::extract_zip(*bytes, staging, quorvant::shell::UnsafeEntry::fail); !unpacked) {
    (void)platform::remove_all(staging);
    return fail(say, "Пакет не распаковался: " + unpacked.error());
  }
  auto manifest = read_manifest(staging, MANIFEST);
  // An unreadable manifest and a bad signature end up in one optional, so both share the clean-up
  // and the FAIL line below.
  std::optional<std::string> problem = manifest ? signature_problem(*manifest, vendor) : manifest.error();
  if (problem) {
    (void)platform::remove_all(staging);
    return fail(say, *problem);
  }
  say("STEP 2/3 Выбор компонентов");
  std::set<std::string> chosen;
  for (const auto& id : split_components(call.text("Components"))) chosen.insert(id);
  Json kept = Json::array(), removed = Json::array();
  std::set<std::string> known;
  // A manifest without components iterates over nothing and leaves both lists empty.
  for (const auto& c : (*manifest)["components"]) {
    std::string id = c.value("id", "");
    known.insert(id);
    // Required components stay whether chosen or not. For the fresh NVIDIA package, Components
    // "hdmi" keeps display and hdmi and deletes the physx folder; an empty choice keeps display
    // alone.
    if (c.value("required", false) || chosen.contains(id)) {
      kept.push_back(id);
    } else {
      removed.push_back(id);
      (void)platform::remove_all(join(staging, "components\\" + id));
    }
  }
  // An id the package does not have only causes a warning.
  for (const auto& id : chosen)
    if (!known.contains(id)) say("WARN Компонента " + id + " в пакете нет");
  say("STEP 3/3 Запись подготовленного пакета");
  (*manifest)["components"] = kept;
  (*manifest)["removed"] = removed;
  (void)platform::remove_all(dir);
  // The old folder is removed beforehand, so no files of an earlier preparation mix with the new
  // ones.
  if (auto moved = platform::rename_path(staging, dir); !moved) return fail(say, moved.error());
  // Written after the move: if this fails, the folder lacks the prepared description and
  // install_prepared refuses it.
  if (auto wrote = platform::write_file_atomic(join(dir, PREPARED), manifest->dump(2)); !wrote) return fail(say, wrote.error());
  // sizeMb is the size of the archive in whole MiB, not of the unpacked files.
  Json info{{"vendor", vendor}, {"version", (*manifest)["version"]}, {"components", kept}, {"removed", removed},
            {"sizeMb", bytes->size() >> 20}};
  say("INFO " + info.dump());
  say("DONE " + dir);
  return 0;
}

// Shared by Install, Clean with ThenInstall and the recorded restart. It checks the folder again
// rather than relying on Prepare, and changes nothing before both checks pass.
bool install_prepared(std::string_view dir, bool clean_install, bool msi, const Say& say) {
  say("STEP 1/3 Проверка пакета");
  auto manifest = read_manifest(dir, PREPARED);
  if (!manifest) {
    (void)fail(say, "Папка не подготовлена: " + std::string(dir));
    return false;
  }
  // The vendor is the one the manifest itself claims, as no caller passes one.
  if (auto problem = signature_problem(*manifest, manifest->value("vendor", ""))) {
    (void)fail(say, *problem);
    return false;
  }
  // This line only announces the step; the old packages are dropped inside register_driver.
  say(clean_install ? "STEP 2/3 Удаление прежних драйверов" : "STEP 2/3 Установка поверх прежнего драйвера");
  say("STEP 3/3 Установка драйвера " + manifest->value("version", ""));
  register_driver(*manifest, clean_install);
  if (point_adapters(*manifest) == 0) say("WARN Видеокарты этого производителя нет; драйвер добавлен в хранилище");
  // The msi choice has no effect beyond this record, which the first install creates.
  update_world([&](Json& w) {
    w["installs"].push_back({{"version", (*manifest)["version"]}, {"msi", msi}, {"cleanInstall", clean_install}});
  });
  if (manifest->value("restart", false)) say("REBOOT");
  say("DONE Драйвер " + manifest->value("version", "") + " установлен");
  return true;
}

// Turns the result into an exit code; the FAIL line has already been printed by install_prepared.
int install(const EngineCall& call) {
  Say say = [&call](const std::string& line) { call.streams.line(line); };
  std::string dir = call.text("Dir");
  if (dir.empty()) return fail(say, "Не указана папка подготовленного пакета");
  return install_prepared(dir, call.is_set("CleanInstall"), call.is_set("Msi"), say) ? 0 : 1;
}

}  // namespace winsim::gpu
