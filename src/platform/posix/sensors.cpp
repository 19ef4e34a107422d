/*
 * Reads temperatures, fan speeds, fan duties and core clocks from a sysfs tree, and sets a fan
 * duty only when the machine settings name a fixture tree. The readers share two helpers: numbered
 * finds entries such as hwmon2 in numeric order, and read_integer turns an unreadable or malformed
 * file into no value. A bad reading therefore costs one item or field, not the whole result.
 */
#include "platform/sensors.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>

#include "core/try.h"
#include "platform/fs.h"
#include "platform/machine_settings.h"

namespace fs = std::filesystem;

namespace quorvant::platform {
namespace {

constexpr std::uint32_t COUNTER_NO_DATA = 0xC0000BC6;  // the counters' "invalid data" status

// The sysfs tree to read: the machine's fixture when it names one, else the real /sys.
std::optional<fs::path> fixture_root() {
  // An empty result means that no fixture is named; set_chip_control then refuses to write.
  auto settings = machine_settings();
  if (settings->sysfs_root) return fs::path(*settings->sysfs_root);
  return std::nullopt;
}

std::optional<long long> read_integer(const fs::path& file) {
  auto text = read_file(file.string());
  if (!text) return std::nullopt;
  std::string_view s = *text;
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.remove_suffix(1);
  long long value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // The whole text must be one number: "42 C", an empty file and a value too large for long long
  // all give nothing.
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return value;
}

std::string read_line(const fs::path& file) {
  auto text = read_file(file.string());
  if (!text) return {};
  std::string s = *text;
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// Entries of `dir` whose names are `prefix` followed by a number, sorted by that number.
std::vector<std::pair<long long, fs::path>> numbered(const fs::path& dir, std::string_view prefix,
                                                     std::string_view suffix = {}) {
  std::vector<std::pair<long long, fs::path>> out;
  std::error_code ec;
  // Errors go to ec instead of being thrown. A missing folder gives an empty list, and a failure
  // midway keeps the entries found so far.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!name.starts_with(prefix) || !name.ends_with(suffix) || name.size() <= prefix.size() + suffix.size()) continue;
    std::string_view digits(name.data() + prefix.size(), name.size() - prefix.size() - suffix.size());
    long long n = 0;
    auto [p, e] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // Digits must fill the whole middle of the name. With the prefix "pwm", "pwm1" passes but
    // "pwm1_enable" is dropped, since "_enable" is left over.
    if (e != std::errc() || p != digits.data() + digits.size()) continue;
    out.emplace_back(n, it->path());
  }
  // Sorting by number puts hwmon2 before hwmon10, which a sort by name would not.
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<ChipInput> chip_inputs(const fs::path& dir, std::string_view kind, double scale) {
  std::vector<ChipInput> out;
  for (const auto& [n, file] : numbered(dir, kind, "_input")) {
    // The label file is optional, and without it the label is empty. An input that cannot be read
    // keeps its entry, only without a value.
    ChipInput input{static_cast<int>(n), read_line(dir / (std::string(kind) + std::to_string(n) + "_label")), {}};
    if (auto v = read_integer(file)) input.value = static_cast<double>(*v) / scale;
    out.push_back(std::move(input));
  }
  return out;
}

std::vector<ChipControl> chip_controls(const fs::path& dir) {
  std::vector<ChipControl> out;
  for (const auto& [n, file] : numbered(dir, "pwm")) {
    auto raw = read_integer(file);
    if (!raw) continue;
    auto enable = read_integer(dir / ("pwm" + std::to_string(n) + "_enable"));
    // The raw duty runs from 0 to 255, so 128 is about 50.2 percent. Mode 1 counts as manual;
    // without a readable enable file the mode is given as 2.
    out.push_back({static_cast<int>(n), std::clamp(static_cast<double>(*raw) * 100.0 / 255.0, 0.0, 100.0),
                   enable && *enable == 1, enable ? static_cast<int>(*enable) : 2});
  }
  return out;
}

}  // namespace

std::optional<ThermalZoneReadings> thermal_zone_items() {
  auto zones = numbered(sysfs_root() / "class" / "thermal", "thermal_zone");
  if (zones.empty()) return std::nullopt;
  // sysfs gives millidegrees Celsius; they are reported as the high-precision counter does.
  ThermalZoneReadings out{10.0, {}};
  for (const auto& [n, dir] : zones) {
    auto milli = read_integer(dir / "temp");
    // A reading of 45500 becomes 455.0 + 2731.5 = 3186.5, in tenths of a kelvin. An unreadable
    // zone stays in the list, marked by its status.
    out.items.push_back(milli ? ThermalZoneItem{0, static_cast<double>(*milli) / 100.0 + 2731.5}
                              : ThermalZoneItem{COUNTER_NO_DATA, 0.0});
  }
  return out;
}

std::optional<std::vector<AdapterPerformance>> display_adapters() {
  fs::path drm = sysfs_root() / "class" / "drm";
  std::error_code ec;
  // No drm folder gives no value at all, while a folder without cards gives an empty list.
  if (!fs::is_directory(drm, ec)) return std::nullopt;
  std::vector<AdapterPerformance> out;
  // Connector entries such as "card0-DP-1" do not end in the number and are dropped by numbered.
  for (const auto& [n, card] : numbered(drm, "card")) {
    AdapterPerformance perf{true, 0, 0, 0};
    auto hwmons = numbered(card / "device" / "hwmon", "hwmon");
    if (!hwmons.empty()) {
      const fs::path& hw = hwmons.front().second;
      // Millidegrees become tenths: 45500 gives 455. A missing, zero or negative reading leaves
      // the field at 0.
      if (auto t = read_integer(hw / "temp1_input"); t && *t > 0) perf.temp_tenths_c = static_cast<std::uint32_t>(*t / 100);
      if (auto f = read_integer(hw / "fan1_input"); f && *f > 0) perf.fan_rpm = static_cast<std::uint32_t>(*f);
    }
    // sysfs has no power figure in percent; it stays 0 (not reported).
    out.push_back(perf);
  }
  return out;
}

std::vector<SensorChip> sensor_chips() {
  std::vector<SensorChip> out;
  for (const auto& [n, dir] : numbered(sysfs_root() / "class" / "hwmon", "hwmon")) {
    SensorChip chip;
    chip.id = dir.filename().string();
    chip.name = read_line(dir / "name");
    chip.temps = chip_inputs(dir, "temp", 1000.0);
    chip.fans = chip_inputs(dir, "fan", 1.0);
    chip.controls = chip_controls(dir);
    out.push_back(std::move(chip));
  }
  return out;
}

std::vector<double> cpu_core_clocks() {
  std::vector<double> out;
  for (const auto& [n, dir] : numbered(sysfs_root() / "devices" / "system" / "cpu", "cpu")) {
    // The file holds kilohertz, so 3600000 becomes 3600.0 MHz. A core without it is skipped, so a
    // position in the result need not be the core's number.
    if (auto khz = read_integer(dir / "cpufreq" / "scaling_cur_freq")) out.push_back(static_cast<double>(*khz) / 1000.0);
  }
  return out;
}

std::expected<void, std::string> set_chip_control(std::string_view chip_id, int index, std::optional<double> duty_pct,
                                                  int automatic_mode) {
  auto root = fixture_root();
  if (!root) return std::unexpected("управление вентиляторами этой машины недоступно");
  // The id becomes one step of the path below, so a slash or a dot name, which would lead out of
  // that chip's folder, is refused.
  if (chip_id.find('/') != std::string_view::npos || chip_id == "." || chip_id == "..")
    return std::unexpected("неверный датчик");
  fs::path dir = *root / "class" / "hwmon" / std::string(chip_id);
  std::string pwm = "pwm" + std::to_string(index);
  std::error_code ec;
  if (!fs::exists(dir / pwm, ec)) return std::unexpected("неверный датчик");
  // No duty means giving the fan back to automatic control: only the mode file is written.
  if (!duty_pct) {
    if (automatic_mode == 1) automatic_mode = 2;  // 1 is manual: never the way back
    return write_file_atomic((dir / (pwm + "_enable")).string(), std::to_string(automatic_mode) + "\n");
  }
  // The reverse of the scaling in chip_controls: 50 percent gives 127.5, rounded to 128.
  long raw = std::lround(std::clamp(*duty_pct, 0.0, 100.0) * 255.0 / 100.0);
  // Manual mode is set before the duty. If this write fails, TRY returns and the duty file is left
  // as it was; if the next one fails, the mode stays manual.
  TRY(write_file_atomic((dir / (pwm + "_enable")).string(), "1\n"));
  return write_file_atomic((dir / pwm).string(), std::to_string(raw) + "\n");
}

}  // namespace quorvant::platform
