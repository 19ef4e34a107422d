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

// Sets `name` under `key` (created when missing); fails the test when either step fails.
void set_reg_value(platform::RegRoot root, const std::string& key, const std::string& name, const platform::RegValue& value);

// A registry entry's record as list_programs would give it, for commands that take it back.
Program record_for(const std::string& key, const std::string& uninstall = "");

}  // namespace quorvant::programs
