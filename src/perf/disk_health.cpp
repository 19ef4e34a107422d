/*
 * Builds one health record per physical disk and judges it. A PowerShell query lists the disks
 * with Windows' own figures, parse_ps_disks reads its JSON, and disk_record turns each entry into
 * a record. collect_disk_health then merges in the NVMe log or the ATA attributes where the bus
 * has such a read, replacing Windows' figures with the device's own. apply_disk_verdict must
 * follow the merge, because it judges the merged figures. read_disk_health runs this whole path,
 * and disk_health_json writes the result for the page.
 */
#include "perf/disk_health.h"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstdio>

#include "core/json_document.h"
#include "core/json_record.h"
#include "core/try.h"
#include "shell/powershell.h"

namespace quorvant::perf {
namespace {

// Each disk sorted by its number, its reliability counter (null when it cannot be read) and the
// letters of its partitions, printed as one compact array even for one disk or none.
constexpr std::string_view QUERY =
    "$r = @(Get-PhysicalDisk | Sort-Object { [int]$_.DeviceId } | ForEach-Object { "
    "$d = $_; $c = $null; "
    "try { $c = $d | Get-StorageReliabilityCounter -ErrorAction Stop } catch { $c = $null }; "
    "$l = @(Get-Partition -DiskNumber $d.DeviceId -ErrorAction SilentlyContinue | "
    "Where-Object { [int]$_.DriveLetter -gt 0 } | ForEach-Object { \"$($_.DriveLetter):\" }) -join ' '; "
    "$t = $null; $tm = $null; $h = $null; $w = $null; $y = $null; "
    "if ($c) { $t = $c.Temperature; $tm = $c.TemperatureMax; $h = $c.PowerOnHours; $w = $c.Wear; "
    "$y = $c.StartStopCycleCount }; "
    "[ordered]@{ number = [int]$d.DeviceId; model = \"$($d.FriendlyName)\".Trim(); "
    "serial = \"$($d.SerialNumber)\".Trim(); firmware = \"$($d.FirmwareVersion)\".Trim(); "
    "bus = \"$($d.BusType)\"; media = \"$($d.MediaType)\"; size = [double]$d.Size; "
    "health = \"$($d.HealthStatus)\"; letters = $l; temp = $t; tempMax = $tm; hours = $h; wear = $w; "
    "cycles = $y } }); "
    "ConvertTo-Json -Compress -Depth 3 -InputObject @($r)";

// Limits how much of an unreadable output parse_ps_disks quotes in its error.
constexpr size_t ERROR_EXCERPT_CHARS = 200;

// The first `count` characters (code points) of UTF-8 text.
std::string_view first_chars(std::string_view text, size_t count) {
  size_t at = 0;
  for (size_t seen = 0; at < text.size(); ++at) {
    // Bytes of the form 10xxxxxx continue a character and are not counted. The loop stops at the
    // first byte of the character after the last wanted one, so the cut does not split a
    // character: for a two-byte letter followed by "a" and a count of 1, it returns 2 bytes.
    if ((static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) continue;
    if (seen++ == count) break;
  }
  return text.substr(0, at);
}

std::expected<PsDisk, std::string> read_ps_disk(const core::JsonDocument& doc, const core::JsonNode& node) {
  // The five counter figures at the end of the chain can be null in the script's output, so they
  // are read as optional. The chain records an error instead of returning it, which is why one
  // check after it is enough.
  core::JsonRecord record = TRY(core::JsonRecord::open(doc, node, "struct PsDisk"));
  PsDisk d;
  record.absent_or("number", core::json_read::u32, d.number)
      .absent_or("model", core::json_read::text, d.model)
      .absent_or("serial", core::json_read::text, d.serial)
      .absent_or("firmware", core::json_read::text, d.firmware)
      .absent_or("bus", core::json_read::text, d.bus)
      .absent_or("media", core::json_read::text, d.media)
      .absent_or("size", core::json_read::number, d.size)
      .absent_or("health", core::json_read::text, d.health)
      .absent_or("letters", core::json_read::text, d.letters)
      .optional("temp", core::json_read::number, d.temp)
      .optional("tempMax", core::json_read::number, d.temp_max)
      .optional("hours", core::json_read::u64, d.hours)
      .optional("wear", core::json_read::number, d.wear)
      .optional("cycles", core::json_read::u64, d.cycles);
  if (record.error()) return std::unexpected(*record.error());
  return d;
}

std::expected<std::vector<PsDisk>, std::string> read_ps_disks(std::string_view output) {
  // The strict reader first: it refuses a key given twice in any object.
  TRY(core::parse_json_strict(output, ""));
  const core::JsonDocument doc = TRY(core::JsonDocument::parse(output));
  const core::JsonNode& root = doc.root();
  // A lone object is refused too; the script wraps its result in an array so that one disk does
  // not come out bare.
  if (root.type != Json::value_t::array)
    return std::unexpected(core::invalid_type(root, "a sequence of PsDisk") + doc.where(root.end));
  std::vector<PsDisk> disks;
  for (const core::JsonNode& element : root.children) disks.push_back(TRY(read_ps_disk(doc, element)));
  return disks;
}

// A reading of zero or below counts as no reading, so 0 becomes empty and 35 stays 35.
std::optional<double> positive(const std::optional<double>& value) {
  return value && *value > 0 ? value : std::nullopt;
}

// Which device read a bus gets (compared exactly, as Windows names the bus types).
enum class DeviceRead { none, nvme, ata };

// A bus not listed here, such as USB, gets no device read, and its disk keeps only the figures
// Windows gave.
DeviceRead device_read_of(std::string_view bus) {
  if (bus == "NVMe") return DeviceRead::nvme;
  if (bus == "ATA" || bus == "SAS" || bus == "SATA" || bus == "RAID") return DeviceRead::ata;
  return DeviceRead::none;
}

// Two digits at least: 4 becomes "0x04".
std::string hex_byte(std::uint8_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02x", value);
  return text;
}

// The figure an ATA attribute sets, if any.
void set_ata_figure(DiskHealth& r, const AtaSmartEntry& e) {
  switch (e.id) {
    case 5: r.reallocated = e.raw; break;
    // Only the low 32 bits are taken as hours; higher bits of the raw value are dropped.
    case 9: r.hours = e.raw & 0xFFFFFFFFu; break;
    case 12: r.cycles = e.raw; break;
    case 169: case 177: case 202: case 231: case 233:
      // These ids give the remaining life as their normalised value, not the raw one. A value
      // outside 1 to 100 is no percentage and leaves the earlier figure in place.
      if (e.current >= 1 && e.current <= 100) r.life = e.current;
      break;
    case 174: case 192: r.unsafe_shutdowns = e.raw; break;
    // The temperature is the low byte alone: a raw value of 0x00280019 gives 0x19, which is 25.
    case 190: case 194: r.temp = static_cast<double>(e.raw & 0xFF); break;
    case 197: r.pending = e.raw; break;
    // Counted as media errors, so any value above zero makes the verdict bad, while ids 5 and 197
    // only lead to caution.
    case 198: r.media_errors = e.raw; break;
    // The raw value is taken as a count of 512-byte sectors: 2,000,000,000 of them give 1024 GB.
    case 241: r.written_gb = static_cast<double>(e.raw) * 512 / 1e9; break;
    case 242: r.read_gb = static_cast<double>(e.raw) * 512 / 1e9; break;
    default: break;
  }
}

// A whole percentage, rounded to the nearest with ties to the even one.
std::string whole_percent(double value) {
  // nearbyint follows the thread's current rounding mode, so the mode is set for this one call and
  // then put back for the code that runs after it. 2.5 gives "2%" and 3.5 gives "4%".
  int old = std::fegetround();
  std::fesetround(FE_TONEAREST);
  double rounded = std::nearbyint(value);
  std::fesetround(old);
  return std::to_string(static_cast<long long>(rounded)) + "%";
}

}  // namespace

std::string_view disk_query_script() { return QUERY; }

std::expected<std::vector<PsDisk>, std::string> parse_ps_disks(std::string_view output) {
  // White space before the array is allowed (the runner trims it anyway).
  auto disks = read_ps_disks(output);
  // The start of the output is added to the error, so that text printed in place of JSON can be
  // recognised from the message.
  if (!disks) return std::unexpected(disks.error() + ": " + std::string(first_chars(output, ERROR_EXCERPT_CHARS)));
  return disks;
}

DiskHealth disk_record(const PsDisk& d) {
  DiskHealth r;
  r.number = d.number;
  r.model = d.model;
  r.serial = d.serial;
  r.firmware = d.firmware;
  r.bus = d.bus;
  r.media = d.media;
  // Decimal gigabytes with one digit: 1,000,204,886,016 bytes give 1000.2.
  r.size_gb = std::round(d.size / 1e9 * 10) / 10;  // halves away from zero
  r.letters = d.letters;
  r.temp = positive(d.temp);
  r.temp_max = positive(d.temp_max);
  // Unlike the temperatures, hours and cycles are kept when they are zero, since a new disk can
  // have that.
  r.hours = d.hours;
  r.cycles = d.cycles;
  // Wear is the share used up, life the share left: 3 gives 97, and 120 is held at 0. Without a
  // wear figure, life stays empty.
  if (d.wear) r.life = std::clamp(100 - *d.wear, 0.0, 100.0);
  return r;
}

std::string_view attribute_name(std::uint8_t id) {
  switch (id) {
    case 1: return "Ошибки чтения";
    case 5: return "Переназначенные сектора";
    case 9: return "Наработка, часов";
    case 12: return "Включений";
    case 170: case 180: return "Резерв блоков";
    case 171: case 181: return "Ошибки программирования";
    case 172: case 182: return "Ошибки стирания";
    case 173: case 177: return "Износ ячеек";
    case 174: case 192: return "Аварийные выключения";
    case 187: return "Неисправимые ошибки";
    case 190: case 194: return "Температура";
    case 196: return "Переназначения";
    case 197: return "Нестабильные сектора";
    case 198: return "Неисправимые сектора";
    case 199: return "Ошибки интерфейса (CRC)";
    case 202: case 231: return "Остаток ресурса";
    case 233: return "Индикатор износа";
    case 241: return "Всего записано";
    case 242: return "Всего прочитано";
    default: return "";
  }
}

void merge_nvme(DiskHealth& r, const NvmeHealthLog& log) {
  // The log holds kelvins, so 308 becomes 35. Zero is taken as no reading, and the temperature
  // from Windows then stays.
  if (log.composite_temperature != 0) r.temp = static_cast<double>(log.composite_temperature) - 273;
  r.spare = log.available_spare;
  r.spare_threshold = log.available_spare_threshold;
  // The used share may exceed 100 on a worn drive; 130 gives 0, not a negative life.
  r.life = std::max(0, 100 - static_cast<int>(log.percentage_used));
  // One data unit is 1000 blocks of 512 bytes, so 2,000,000 units give 1024 GB.
  r.read_gb = log.data_units_read.to_double() * 512000 / 1e9;
  r.written_gb = log.data_units_written.to_double() * 512000 / 1e9;
  r.cycles = log.power_cycles;
  r.hours = log.power_on_hours;
  r.unsafe_shutdowns = log.unsafe_shutdowns;
  r.media_errors = log.media_errors;
  r.smart = true;
  if (log.critical_warning != 0) {
    // Added before apply_disk_verdict runs, which puts this reason first in the list.
    r.reasons.push_back("диск сам сообщает о критическом состоянии: " + hex_byte(log.critical_warning));
    if (r.media_errors == 0u) r.media_errors = 1;  // so that the verdict judges the disk bad
  }
}

void merge_ata(DiskHealth& r, const std::vector<AtaSmartEntry>& entries) {
  for (const AtaSmartEntry& e : entries) {
    r.attrs.push_back({e.id, std::string(attribute_name(e.id)), e.current, e.worst, e.raw});
    set_ata_figure(r, e);
  }
  // An empty attribute list leaves the flag false, so the verdict then cannot be "good" on device
  // data alone.
  r.smart = !r.attrs.empty();
}

std::expected<std::vector<CollectedDisk>, std::string> collect_disk_health() {
  // A failed script or unreadable list ends the whole collection, while a failed device read
  // further down only leaves that disk with Windows' figures.
  const std::string output = TRY(shell::run_powershell_script(QUERY));
  const std::vector<PsDisk> listed = TRY(parse_ps_disks(output));
  std::vector<CollectedDisk> out;
  for (const PsDisk& d : listed) {
    DiskHealth r = disk_record(d);
    switch (device_read_of(d.bus)) {
      case DeviceRead::nvme:
        if (auto log = read_nvme_health_log(d.number)) merge_nvme(r, *log);
        break;
      case DeviceRead::ata:
        if (auto entries = read_ata_smart_attributes(d.number)) merge_ata(r, *entries);
        break;
      case DeviceRead::none:
        break;
    }
    // Windows' health word travels beside the record, which has no field for it, because the
    // verdict still needs it.
    out.push_back({std::move(r), d.health});
  }
  return out;
}

// Appends to the record's reasons, so it is to be run once per record. The checks do not stop at
// the first hit; each problem found adds its own reason.
void apply_disk_verdict(DiskHealth& r, std::string_view health) {
  bool bad = false;  // a critical-warning reason of the NVMe merge stays first
  bool caution = false;
  if (health == "Unhealthy") {
    r.reasons.push_back("Windows сообщает о неисправности диска");
    bad = true;
  } else if (health == "Warning") {
    r.reasons.push_back("Windows предупреждает о проблемах с диском");
    caution = true;
  }
  if (r.media_errors && *r.media_errors > 0) {
    r.reasons.push_back("ошибки чтения данных с носителя: " + std::to_string(*r.media_errors));
    bad = true;
  }
  if (r.reallocated && *r.reallocated > 0) {
    r.reasons.push_back("переназначенные сектора: " + std::to_string(*r.reallocated));
    caution = true;
  }
  if (r.pending && *r.pending > 0) {
    r.reasons.push_back("нестабильные сектора: " + std::to_string(*r.pending));
    caution = true;
  }
  // Both figures must be known and the threshold set. Only a spare below it counts: 9 against 10
  // is bad, 10 against 10 is not.
  if (r.spare && r.spare_threshold && *r.spare_threshold != 0 && *r.spare < *r.spare_threshold) {
    r.reasons.push_back("резерв ячеек ниже порога: " + std::to_string(*r.spare) + "% / " +
                        std::to_string(*r.spare_threshold) + "%");
    bad = true;
  }
  // The limit itself counts, so 10 is already caution; a low life alone does not make the disk
  // bad.
  if (r.life && *r.life <= 10.0) {
    r.reasons.push_back("ресурс почти исчерпан: " + whole_percent(*r.life));
    caution = true;
  }
  // Bad outweighs caution. With neither, "good" needs some evidence, either device data or
  // "Healthy" from Windows; otherwise the verdict is "unknown".
  r.verdict = bad ? "bad" : caution ? "caution" : (r.smart || health == "Healthy") ? "good" : "unknown";
}

std::expected<std::vector<DiskHealth>, std::string> read_disk_health() {
  std::vector<CollectedDisk> collected = TRY(collect_disk_health());
  std::vector<DiskHealth> out;
  out.reserve(collected.size());
  for (CollectedDisk& c : collected) {
    apply_disk_verdict(c.record, c.health);
    out.push_back(std::move(c.record));
  }
  return out;
}

Json disk_health_json(const std::vector<DiskHealth>& disks) {
  // A missing figure and one that is not finite both become null.
  auto number = [](const std::optional<double>& v) { return v ? core::finite_or_null(*v) : Json(nullptr); };
  // Made an array from the start, so that no disks give an empty array instead of null.
  Json out = Json::array();
  for (const DiskHealth& d : disks) {
    Json attrs = Json::array();
    for (const SmartAttribute& a : d.attrs)
      attrs.push_back({{"id", a.id}, {"name", a.name}, {"current", a.current}, {"worst", a.worst}, {"raw", a.raw}});
    out.push_back({{"number", d.number},
                   {"model", d.model},
                   {"serial", d.serial},
                   {"firmware", d.firmware},
                   {"bus", d.bus},
                   {"media", d.media},
                   {"sizeGb", core::finite_or_null(d.size_gb)},
                   {"letters", d.letters},
                   {"verdict", d.verdict},
                   {"reasons", d.reasons},
                   {"life", number(d.life)},
                   {"temp", number(d.temp)},
                   {"tempMax", number(d.temp_max)},
                   {"hours", core::optional_json(d.hours)},
                   {"cycles", core::optional_json(d.cycles)},
                   {"writtenGb", number(d.written_gb)},
                   {"readGb", number(d.read_gb)},
                   {"unsafeShutdowns", core::optional_json(d.unsafe_shutdowns)},
                   {"mediaErrors", core::optional_json(d.media_errors)},
                   {"reallocated", core::optional_json(d.reallocated)},
                   {"pending", core::optional_json(d.pending)},
                   {"spare", core::optional_json(d.spare)},
                   {"spareThreshold", core::optional_json(d.spare_threshold)},
                   {"smart", d.smart},
                   {"attrs", std::move(attrs)}});
  }
  return out;
}

// Holds the same data as disk_health_json, with only the order of the keys changed.
Json write_disk_health_json(const std::vector<DiskHealth>& disks) {
  return core::with_sorted_keys(disk_health_json(disks));
}

}  // namespace quorvant::perf
