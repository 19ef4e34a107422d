// Cleaning what the leftover scan found: services, tasks, keys and values are saved into a backup
// folder first and deleted only when their backup was made; files and folders go to the Recycle
// Bin. Every removal goes through a Windows tool.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_fwd.h"
#include "programs/leftover.h"
#include "programs/leftover_gate.h"
#include "programs/program.h"

namespace quorvant::programs {

struct CleanResult {
  std::uint64_t removed = 0;
  std::vector<std::string> failed;  // `what`, or `what` + ": " + `path` for files and folders
  std::string backup;               // this call's backup folder
};

// {"removed", "failed", "backup"} in this order.
Json clean_result_json(const CleanResult& result);

// The first 40 characters of `name`, each one that is neither a letter nor a number replaced by "_".
std::string backup_safe_name(std::string_view name);

// The Recycle Bin script (recycle.ps1): its first line, then one line per path that moves the
// folder or file to the Bin and prints "OK|" or "ERR|" with the path.
std::string recycle_script(const std::vector<std::string>& paths);

// Runs `program` with `args` (standard Windows quoting), no window, every stream on the null
// device, waiting without a time-out. True only when it started and ended with 0. Thread-safe.
bool run_quiet(std::string_view program, const std::vector<std::string>& args);

// True when `item` has a shape the scan can give and passes the scan's gates again: no control
// character in its path (leftover_path_text_allowed), files and folders `gate`, keys below
// SOFTWARE (not Windows' own), Uninstall entries and App Paths, values of the keys the scan reads,
// services neither protected nor Windows' or Microsoft's own (is_windows_service with the gate's
// places), task paths. Thread-safe.
bool cleanable(const Leftover& item, const LeftoverGate& gate);

// Cleans `items` in phases (services, tasks, keys, values, files and folders), writes README.txt
// and answers what was removed. Only items that the last scan of `program` in this process offered
// (leftover_was_offered), that still pass `cleanable` and that no other listed program owns now
// (Ownership: a file or folder that is, holds or points into its folders, a key its name names or
// that holds one so named, a value, service or task whose data, name, image or XML points into its
// folders) are touched, and a service only while it is no driver or boot-start service; every
// other item fails with its text and a reason, also one
// of an unknown kind (reported after the phases) or a value path without "|". Never fails. Blocks
// while the tools run.
CleanResult clean_leftovers_body(const Program& program, const std::vector<Leftover>& items,
                                 std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace quorvant::programs
