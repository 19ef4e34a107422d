// Finding what an uninstalled program left behind. The scan only reads.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.h"
#include "programs/leftover.h"
#include "programs/leftover_match.h"
#include "programs/program.h"

namespace quorvant::programs {

// One value of a registry key that points at the program.
struct MatchingValue {
  std::string path;   // "<root name>\<key path>|<value name>"
  std::string shown;  // the value name as the user reads it
};

// The values of `root_name`\`path` whose name (or, with `on_data`, whose data as text) `matches`
// accepts, in enumeration order. A key that cannot be opened gives none.
std::vector<MatchingValue> collect_matching_values(const std::function<bool(std::string_view)>& matches,
                                                   std::string_view root_name, platform::RegRoot root,
                                                   std::string_view path, bool on_data);

// The value's data as the scan tests it: strings unexpanded (multi-strings joined by line feeds),
// a 4-byte DWORD or 8-byte QWORD in decimal, anything else as the list of its bytes ("[1, 2]").
std::string value_data_text(const platform::RegValue& value);

// Each ASCII letter moved 13 places in its alphabet; everything else unchanged.
std::string rot13(std::string_view text);

// The leftovers of `program`, in step order: the install folder, data folders, shortcuts, the
// Uninstall entry, program keys, App Paths, run and history values, Prefetch files, services
// (unchecked; never a driver, a boot-start service, nor one whose image some reading puts in a
// Windows or Microsoft place (windows_service_image)) and scheduled tasks (Windows' own, under
// "\Microsoft\", never by name). An install folder that is a shared place
// (Ownership::location_is_shared), names holding a control character or that another listed
// program has too, and executables that are no bare ".exe" names or are Windows' or another listed
// program's find nothing. Nothing another listed program owns is offered (Ownership): no file or
// folder that is, holds or points into its folders, no shortcut its longer name names, no value,
// service or task whose command points into its folders or, by an executable's name alone, at an
// existing file outside the program's own folders.
// A Store app has none. The result is remembered as what was offered for `program`
// (leftover_memory.h). Never fails. Thread-safe; blocks while PowerShell lists the tasks.
std::vector<Leftover> scan_leftovers_body(const Program& program, const std::vector<std::string>& exes);

}  // namespace quorvant::programs
