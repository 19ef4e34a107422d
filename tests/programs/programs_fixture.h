// A machine whose Uninstall views and app-package stores start empty, with helpers to fill them
// and to read what the stand-in tools were asked to do.
#pragma once

#include <string>
#include <vector>

#include "core/json.h"
#include "platform/registry.h"
#include "programs/program.h"
#include "support/test_machine.h"

namespace quorvant::programs {

class ProgramsTest : public testing::MachineTest {
 protected:
  void SetUp() override;

  // The Uninstall entry `subkey` of a view (HKLM 64-bit, HKLM 32-bit or HKCU), created empty.
  platform::RegKey entry(platform::RegRoot root, platform::RegView view, const std::string& subkey);
  // The app-package store and the Start-menu apps (arrays of records).
  void set_packages(const Json& packages);
  void set_start_apps(const Json& apps);
  // A Windows executable at `windows_path` carrying the uninstaller role, doing `behaviour`.
  void add_uninstaller(const std::string& windows_path, const Json& behaviour);
  // A plain Windows executable (or any file) at `windows_path`.
  void add_file(const std::string& windows_path, const std::string& bytes = "MZ");
  // The command lines the call log holds for `tool` ("cmd.exe", ...), oldest first.
  static std::vector<std::string> calls_of(const std::string& tool);

 private:
  Json uninstallers_ = Json::object();
};

// The default machine as it is, used through the dispatcher as a careless or hostile page would.
class LeftoverSafetyTest : public testing::MachineTest {
 protected:
  void SetUp() override;

  // The command's answer; fails the test when it is an error.
  static Json call(const std::string& command, const Json& args);
  // The record list_programs gives for the program named `name`.
  static Json installed(const std::string& name);
  // A record a page could send: a program nobody installed, with this folder, icon and name.
  static Json crafted(const std::string& location, const std::string& icon = "", const std::string& name = "Zq Tool");
  // An item of `kind` naming `path`, described as "<kind> <path>".
  static Json leftover(const std::string& kind, const std::string& path);
  // How often the tools that remove services, tasks, keys and values have been started.
  static size_t removal_calls();
  // Scans `program` with `exes`, then cleans everything the scan offered; the scan's items.
  static Json scan_and_clean(const Json& program, const Json& exes);
};

// One NUL character, which a tool would take for the end of a path.
inline const std::string NUL("\0", 1);

// The reason a clean gives for an item the scan did not offer.
inline const std::string NOT_OFFERED = " — этого не было среди найденных остатков программы";

// Sets `name` under `key` (created when missing); fails the test when either step fails.
void set_reg_value(platform::RegRoot root, const std::string& key, const std::string& name, const platform::RegValue& value);

// A service of its own process whose image is `image`, starting as `start` (3: on demand).
void add_service(const std::string& name, const std::string& image, std::uint32_t start = 3);

// The paths of the items of `kind`, in order.
std::vector<std::string> paths_of(const Json& items, const std::string& kind);

// A registry entry's record as list_programs would give it, for commands that take it back.
Program record_for(const std::string& key, const std::string& uninstall = "");

}  // namespace quorvant::programs
