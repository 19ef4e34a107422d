// The contract stand-in of Write-Usb.ps1, against the machine's physical disks (disks.json) and
// the drive table: a stick's volume is the folder of its drive letter. The write empties that
// folder, records the partition layout and the boot code in the disk's entry, copies the
// medium's files there and records mounting, splitting and dismounting in the call log.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>

#include "core/text.h"
#include "engine_host.h"
#include "platform/fs.h"
#include "platform/machine.h"
#include "platform/winsim/machine_document.h"
#include "platform/winsim/physical_disks.h"
#include "windows_media.h"

namespace winsim {
namespace {

using quorvant::Json;
namespace platform = quorvant::platform;

// The shifts are unsigned 64-bit so that products such as 32 * GIB do not overflow. SPLIT_PART is
// 3,984,588,800 bytes, below the 4 GiB at which a single FAT32 file becomes too large.
constexpr std::uint64_t GIB = 1ULL << 30, MIB = 1ULL << 20;
constexpr std::uint64_t SPLIT_PART = 3800 * MIB;

// Returns the exit code 1 so that a caller can report and leave in one statement.
int fail(const EngineCall& call, const std::string& text) {
  call.streams.line("FAIL " + text);
  return 1;
}

// The model is used only when friendlyName is missing; a friendlyName that is present but empty
// stays empty.
std::string disk_name(const Json& disk) {
  std::string name = disk.value("friendlyName", disk.value("model", ""));
  return std::string(quorvant::core::trim_unicode(name));
}

// The is_object test comes first because value() throws on anything else. A missing bus, removable
// or size refuses the disk, while a missing system or boot counts as false. The limit is
// 7,516,192,768 bytes, so a stick of 8,000,000,000 passes; wipe_and_format relies on this minimum
// when it subtracts from the size.
bool eligible(const Json& disk) {
  return disk.is_object() && disk.value("bus", "") == "USB" && disk.value("removable", false) &&
         !disk.value("system", false) && !disk.value("boot", false) && disk.value("size", std::uint64_t{0}) >= 7 * GIB;
}

int list(const EngineCall& call) {
  Json out = Json::array();
  for (const Json& disk : platform::physical_disks()) {
    if (!eligible(disk)) continue;
    // Binary gigabytes to one decimal: 16,000,000,000 bytes is 14.901, times ten rounds to 149,
    // giving 14.9.
    double gb = std::round(static_cast<double>(disk.value("size", std::uint64_t{0})) / GIB * 10) / 10;
    out.push_back(Json{{"number", disk["number"]}, {"name", disk_name(disk)}, {"sizeGb", gb}});
  }
  // dump() without an indent keeps the array on one line; with no eligible disk the line is "DISKS
  // []".
  call.streams.line("DISKS " + out.dump());
  return 0;
}

// The eligible disk that -Disk names, or the refusal.
std::expected<Json, std::string> target_disk(const EngineCall& call) {
  std::string text = call.text("Disk");
  // Stays -1 when the text does not start with a number, which the range test below refuses. That
  // test has to precede the cast: 4294967296 would otherwise wrap to disk 0.
  long long number = -1;
  std::sscanf(text.c_str(), "%lld", &number);
  auto disk = number < 0 || number > 0xFFFFFFFFLL ? std::nullopt : platform::physical_disk(static_cast<std::uint32_t>(number));
  if (!disk) return std::unexpected("Диск " + text + " не найден");
  if (!eligible(*disk)) return std::unexpected("Диск " + text + " (" + disk_name(*disk) + ") не съёмный USB-накопитель от 7 ГБ: запись на него запрещена");
  return *disk;
}

void change_disk(std::uint32_t number, const std::function<void(Json&)>& change) {
  (void)platform::update_machine_document(platform::DISKS_DOCUMENT, platform::default_disk_document, [&](Json& doc) {
    // The default is wider than 32 bits, so an entry without a number can never match.
    for (Json& disk : doc["disks"])
      if (disk.value("number", std::uint64_t{0xFFFFFFFFFULL}) == number) change(disk);
  });
}

// For "E" and "sources/install.swm" the result is "E:\sources\install.swm".
std::string on_stick(const std::string& letter, std::string_view name) {
  std::string path = letter + ":\\" + std::string(name);
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

// Media names carry folders but the media has no separate step for making them, so the parent is
// created before each write.
std::expected<void, std::string> put(const std::string& path, std::string_view bytes) {
  if (auto dir = platform::create_directories(platform::host_path(path).parent_path().string()); !dir) return dir;
  return platform::write_file(path, bytes);
}

// Empties the stick's volume and records the layout: MBR, one active FAT32 partition.
std::expected<void, std::string> wipe_and_format(const Json& disk, const std::string& letter) {
  auto volume = platform::host_path(letter + ":\\").string();
  // This removes the volume's folder itself, so it is created again before anything is recorded or
  // copied.
  if (auto gone = platform::remove_all(volume); !gone) return gone;
  if (auto made = platform::create_directories(volume); !made) return made;
  std::uint64_t size = disk.value("size", std::uint64_t{0});
  // Leaves 8 MiB unused and caps the partition at 32,767 MiB: a 16 GiB stick gets 16,376 MiB, a 64
  // GiB one the cap. The subtraction cannot wrap because eligible() demands 7 GiB.
  std::uint64_t partition = std::min(size - 8 * MIB, 32 * GIB - MIB);
  change_disk(disk["number"].get<std::uint32_t>(), [&](Json& d) {
    d["layout"] = Json{{"style", "MBR"}, {"partitions", Json::array({Json{{"active", true}, {"fileSystem", "FAT32"}, {"size", partition}}})}};
    // Without this, a medium lacking boot/bootsect.exe would keep the boot code recorded by an
    // earlier write.
    d.erase("bootCode");
  });
  return {};
}

// The system image as it goes on the stick: whole, or in parts of at most 3,800 MB when it
// declares 4 GiB or more (the copy of what DISM would write, each part naming its share).
std::expected<void, std::string> copy_system_image(const WindowsMedia& media, const std::string& name, const std::string& letter) {
  // at() throws for an unknown name; write_mounted passes a name found in this media.
  const std::string& bytes = media.files.at(name);
  Json image = system_image(media);
  // Without a description or a declaredBytes field, the entry's own byte count decides.
  std::uint64_t declared = image.is_object() ? image.value("declaredBytes", std::uint64_t{bytes.size()}) : bytes.size();
  if (declared < 4 * GIB) return put(on_stick(letter, name), bytes);
  // Rounds up: 5 GiB is 5,120 MiB, which gives two parts, of 3,800 and 1,320 MiB.
  std::uint64_t parts = (declared + SPLIT_PART - 1) / SPLIT_PART;
  platform::log_tool_call("dism.exe", "/Split-Image /ImageFile:" + name + " /SWMFile:" + on_stick(letter, "sources/install.swm") + " /FileSize:3800");
  for (std::uint64_t i = 1; i <= parts; ++i) {
    // The first part has no number: install.swm, install2.swm, install3.swm.
    std::string part_name = i == 1 ? "sources/install.swm" : "sources/install" + std::to_string(i) + ".swm";
    Json part{{"part", i}, {"parts", parts}, {"bytes", std::min(SPLIT_PART, declared - (i - 1) * SPLIT_PART)}, {"image", image}};
    if (auto ok = put(on_stick(letter, part_name), part.dump()); !ok) return ok;
  }
  return {};
}

// Copies every file but the system image, 5 to 65 by bytes, one line per file.
std::expected<void, std::string> copy_files(const EngineCall& call, const WindowsMedia& media, const std::string& skip,
                                            const std::string& letter) {
  // The total leaves out the system image, so the share reaches its end with the last ordinary
  // file.
  std::uint64_t total = 0, done = 0;
  for (const auto& [name, bytes] : media.files)
    if (name != skip) total += bytes.size();
  for (const auto& [name, bytes] : media.files) {
    if (name == skip) continue;
    if (auto ok = put(on_stick(letter, name), bytes); !ok) return ok;
    done += bytes.size();
    // With 50 of 200 bytes done this prints 20. When the files are all empty, total is 0 and every
    // line says 65 instead of dividing by zero.
    call.streams.line("PROGRESS " + std::to_string(5 + (total ? done * 60 / total : 60)));
  }
  return {};
}

// The write once the image is mounted; the caller dismounts.
int write_mounted(const EngineCall& call, const WindowsMedia& media, std::uint32_t number) {
  // Checked before the disk is touched, so a medium without a system image leaves the stick as it
  // was.
  std::string image_name = system_image_name(media);
  if (image_name.empty()) return fail(call, "В образе нет sources\\install.wim или sources\\install.esd: это не установочный диск Windows");
  auto disk = target_disk(call);  // the number may name another disk since the list was made
  if (!disk || (*disk)["number"] != number) return fail(call, disk ? "Диск сменился, запись отменена" : disk.error());
  // Only the first letter is used, so "EF" writes to E; substr on an empty string gives an empty
  // string, refused next.
  std::string letter = (*disk).value("letters", "").substr(0, 1);
  if (letter.empty()) return fail(call, "У флешки нет буквы диска");
  call.streams.line("STEP Очистка диска " + std::to_string(number) + " (" + disk_name(*disk) + ")");
  call.streams.line("PROGRESS 2");
  // From here on the old contents are lost, and a later failure leaves the stick empty or partly
  // written.
  if (auto ok = wipe_and_format(*disk, letter); !ok) return fail(call, "Диск не подготовлен: " + ok.error());
  call.streams.line("PROGRESS 5");
  call.streams.line("STEP Копирование файлов установки");
  if (auto ok = copy_files(call, media, image_name, letter); !ok) return fail(call, "Файлы не скопированы: " + ok.error());
  call.streams.line("STEP Копирование образа системы");
  if (auto ok = copy_system_image(media, image_name, letter); !ok) return fail(call, "Образ системы не скопирован: " + ok.error());
  call.streams.line("PROGRESS 95");
  // A medium without this file skips the boot step and still finishes with DONE.
  if (media.files.contains("boot/bootsect.exe")) {
    call.streams.line("STEP Запись загрузчика");
    platform::log_tool_call("bootsect.exe", "/nt60 " + letter + ": /force /mbr");
    change_disk(number, [](Json& d) { d["bootCode"] = "nt60"; });
  }
  call.streams.line("PROGRESS 100");
  call.streams.line("DONE " + letter + ":");
  return 0;
}

// Rights, image file and disk are checked before the mount is logged, so these refusals need no
// dismount.
int write(const EngineCall& call) {
  if (!platform::process_elevated()) return fail(call, "Нужны права администратора: запустите программу от имени администратора");
  std::string iso = call.text("Iso");
  if (iso.empty() || !platform::is_regular_file(iso)) return fail(call, "Файл образа не найден: " + iso);
  auto disk = target_disk(call);
  if (!disk) return fail(call, disk.error());
  call.streams.line("STEP Подключение образа");
  platform::log_tool_call("Mount-DiskImage", iso);
  // No return may be added between here and the dismount: both outcomes store their code so that
  // each logged mount gets its dismount.
  int code = 1;
  auto bytes = platform::read_file(iso);
  auto media = bytes ? read_media(*bytes) : std::expected<WindowsMedia, std::string>(std::unexpected(bytes.error()));
  if (!media)
    code = fail(call, "Образ не подключился: " + media.error());
  else
    code = write_mounted(call, *media, (*disk)["number"].get<std::uint32_t>());
  platform::log_tool_call("Dismount-DiskImage", iso);
  return code;
}

}  // namespace

// -List wins over the other arguments and needs neither elevation nor an image.
int write_usb_stand_in(const EngineCall& call) { return call.is_set("List") ? list(call) : write(call); }

}  // namespace winsim
