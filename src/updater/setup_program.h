// Starting the product's setup program (installation and updates).
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvant::updater {

// The setup program this executable carries, stored uncompressed.
std::span<const unsigned char> stored_setup_program();

// Its file name: "Quorvant-<version>-Setup.exe".
std::string setup_program_file_name();

// Starts the setup program at `path` with `switches` as a process of its own, with its own
// window, and does not wait for it. The error is the system's text when it did not start.
std::expected<void, std::string> start_setup_program(std::string_view path, const std::vector<std::string>& switches);

}  // namespace quorvant::updater
