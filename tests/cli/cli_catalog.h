// A copy of the program whose own folder holds a catalog of the test's making (the program's
// folder is the first place where the data root is looked for), and the documents it writes.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "quorvant_child.h"
#include "support/test_machine.h"

namespace quorvant::testing {

class CliCatalogTest : public MachineTest {
 protected:
  void SetUp() override;

  std::filesystem::path program_dir() const { return temp_.path() / "program"; }
  std::filesystem::path tweaks_dir() const { return program_dir() / "tweaks"; }
  std::string exe() const { return (program_dir() / "quorvant").string(); }

  // A tweak record with every required key (a batch apply script "<id>\apply.bat", no checks);
  // the members of `extra` are added or replace those.
  static Json tweak(const std::string& id, const Json& extra = Json::object());
  // Writes tweaks\catalog.json with `tweaks` and, when not null, `presets`.
  void write_catalog(const Json& tweaks, const Json& presets = nullptr);
  // Writes a script below the tweaks folder ("a\apply.bat" style path).
  void write_script(const std::string& relative, const std::string& text);

  // The command lines of the starts of `tool` ("powershell.exe", ...) in the machine's call log.
  static std::vector<std::string> tool_calls(const std::string& tool);

  // Runs `argv` (a program and its arguments) in the test's folder with the data directory full
  // (tests/support/full-folder); exit code 77 when namespaces are not permitted here.
  std::expected<platform::CapturedOutput, std::string> run_with_data_dir_full(const std::vector<std::string>& argv);

  // The entries of journal.jsonl in the data directory, oldest first.
  std::vector<nlohmann::json> journal() const;

  // Runs the program copy in the test's folder.
  ChildRun run(const std::vector<std::string>& args) { return run_quorvant(args, temp_.path(), exe()); }
  // Runs it, expects `code`, and returns the document, after checking that it was printed in
  // the canonical form (pretty, members sorted by bytes at every depth, one line break).
  nlohmann::json document(const std::vector<std::string>& args, int code = 0);
};

}  // namespace quorvant::testing
