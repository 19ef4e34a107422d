// USB installer writer: Write-Usb.ps1's list of sticks as a one-shot query, and the write as a
// job in the USB slot (no cancel command) whose progress reaches the page as "usb-event".
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace quorvant::deploy {

struct UsbDisk {
  std::uint32_t number = 0;
  std::string name;
  double size_gb = 0;
};
Json to_json(const UsbDisk& disk);

// The "DISKS " payload: a JSON array of UsbDisk records, all three members required, others
// ignored, a member given twice refused; errors are the reader's messages.
std::expected<std::vector<UsbDisk>, std::string> read_usb_disks(std::string_view payload);

// The "DISKS " answer of `script`, a FAIL text, else "Список дисков не получен: " and the
// trimmed output. Blocks; any thread.
std::expected<Json, std::string> usb_list_with(std::string_view script);
std::expected<Json, std::string> usb_list();

// "& '<script>' -Iso 'iso' -Disk <decimal> *>&1".
std::string usb_write_text(std::string_view script, std::string_view iso, std::uint32_t disk);

// Starts the write ("Запись уже идёт" while one runs, then the locator's error); the script
// checks both values. Returns at once; any thread.
std::expected<void, std::string> usb_write(std::string_view iso, std::uint32_t disk);

// Registers usb_list and usb_write.
void register_usb_commands();

}  // namespace quorvant::deploy
