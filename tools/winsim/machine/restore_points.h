// The stand-in's System Restore points (shadow copies of the system drive), kept in
// restore_points.json of the machine root. Whether protection is on is the registry's
// SPP\Clients value, as on Windows.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace winsim {

struct RestorePoint {
  std::uint32_t sequence = 0;
  std::string description;
  std::string type;     // "MODIFY_SETTINGS", "APPLICATION_INSTALL", ...
  std::string created;  // local time, "%Y-%m-%d %H:%M:%S"
};

std::vector<RestorePoint> restore_points();

// Adds a point with the next sequence number and returns it. Error: the system's text when the
// points could not be written (nothing was added then).
std::expected<RestorePoint, std::string> add_restore_point(const std::string& description, const std::string& type);

// Removes every point; returns how many there were. Error: the system's text when the points
// could not be written (they are all kept then).
std::expected<size_t, std::string> delete_restore_points();

}  // namespace winsim
