// The working values of one leftover scan and the test that tells whether a text points at the
// program: its install folder or one of its executables.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "programs/program.h"

namespace quorvant::programs {

// True when the Unicode lower-case form of `text` is shorter than 3 bytes or `text` is a generic
// word ("microsoft", "windows", "common files", "programs", "app", ...) under any spelling the file
// system takes for it (platform::same_name). Thread-safe.
bool is_generic_name(std::string_view text);

// True when `e` is a bare executable file name: it ends in ".exe" after a stem, holds no
// separator, colon, control or forbidden character and begins with no blank. A command-line piece
// ("svchost.exe -k", "-p") is none. Thread-safe.
bool is_bare_exe_name(std::string_view e);

struct ScanValues {
  std::vector<std::string> names;  // N: the normalised name and the install folder's name, each only when
                                   // it is not generic and is one folder name (platform::is_one_file_name); sorted
  std::string publisher;           // P: lower-cased, legal suffixes removed, trimmed; "" unless one folder name
  std::string location;            // L: installLocation lower-cased
  std::vector<std::string> exes;   // E: as given, bare executable names only (is_bare_exe_name)
};

// The working values for `program` and the executable names the uninstall step returned.
ScanValues scan_values(const Program& program, const std::vector<std::string>& exes);

// True when `text`, lower-cased, holds L (more than 6 bytes) where a path part ends, or names one of
// E as a whole file name: after a backslash, or at its end after a separator, a quote or a blank.
bool leftover_matches(const ScanValues& values, std::string_view text);

// The first half of leftover_matches: `text`, lower-cased, holds L (more than 6 bytes) where a
// path part ends.
bool location_matches(const ScanValues& values, std::string_view text);

// True when `text` holds `part` where a path part ends after it: at its end, or before a
// separator, a quote, a comma or a blank. Compares bytes. Thread-safe.
bool holds_path_part(std::string_view text, std::string_view part);

// True when `name` lower-cased is one of N.
bool in_names(const ScanValues& values, std::string_view name);

}  // namespace quorvant::programs
