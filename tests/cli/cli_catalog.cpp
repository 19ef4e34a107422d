/*
 * Gives a test a program folder of its own and reads back what a run of the program copy left
 * there. SetUp has to run first, because the catalog and the scripts are written into the folder
 * it creates, next to the executable. A test then builds tweak records, stores them as the catalog
 * and starts the copy, usually through document, which checks exit code and printed form in one
 * step. The call log and the journal are both read as one JSON text per line.
 */
#include "cli_catalog.h"

#include <gtest/gtest.h>

#include "core/command_line.h"
#include "platform/machine.h"

namespace fs = std::filesystem;

namespace quorvant::testing {

void CliCatalogTest::SetUp() {
  MachineTest::SetUp();
  fs::create_directories(tweaks_dir());
  std::error_code ec;
  // A hard link saves copying the executable but cannot cross file systems; the error code keeps
  // that failure from throwing, and the copy takes over. A linked exe() is the same file as the
  // built program, so a test must not write to it.
  fs::create_hard_link(QUORVANT_EXE, exe(), ec);
  if (ec) fs::copy_file(QUORVANT_EXE, exe());
}

Json CliCatalogTest::tweak(const std::string& id, const Json& extra) {
  Json t = {{"id", id},
            {"cat", "01"},
            {"title", "Твик " + id},
            {"desc", "Описание " + id},
            {"note", ""},
            {"format", "bat"},
            {"apply", id + "\\apply.bat"},
            {"applyInteractive", false},
            {"revertInteractive", false},
            {"reboot", false},
            {"checks", Json::array()}};
  // Members are replaced whole, without merging below the top level: a "checks" array in `extra`
  // takes the place of the empty one.
  for (auto it = extra.begin(); it != extra.end(); ++it) t[it.key()] = it.value();
  return t;
}

void CliCatalogTest::write_catalog(const Json& tweaks, const Json& presets) {
  Json catalog = {{"app", "quorvant"},
                  {"version", "test"},
                  {"categories", Json::array({{{"id", "01"}, {"name", "Система"}, {"blurb", ""}}})},
                  {"tweaks", tweaks}};
  // Null leaves the key out altogether, while an empty array is written as it is.
  if (!presets.is_null()) catalog["presets"] = presets;
  write_text(tweaks_dir() / "catalog.json", core::to_pretty(catalog));
}

void CliCatalogTest::write_script(const std::string& relative, const std::string& text) {
  std::string path = relative;
  // "a\apply.bat" becomes "a/apply.bat"; on a POSIX file system the backslash would otherwise be
  // part of a single file name.
  for (char& c : path)
    if (c == '\\') c = '/';
  write_text(tweaks_dir() / path, text);
}

std::vector<std::string> CliCatalogTest::tool_calls(const std::string& tool) {
  std::vector<std::string> calls;
  std::string log = platform::read_call_log();
  // Only lines ended by a line break count. For "{}\n{}\n" `start` goes 0, 3, 6, and the search
  // from 6 finds nothing and ends the loop; an empty log gives no calls.
  for (size_t start = 0, end; (end = log.find('\n', start)) != std::string::npos; start = end + 1) {
    nlohmann::json call = nlohmann::json::parse(log.substr(start, end - start));
    if (call["tool"] == tool) calls.push_back(call["commandLine"]);
  }
  return calls;
}

std::expected<platform::CapturedOutput, std::string> CliCatalogTest::run_with_data_dir_full(const std::vector<std::string>& argv) {
  // The helper program stands first, then the folder it is to work on, then the command to run
  // with its arguments.
  std::vector<std::string> full = {FULL_DATA_DIR, (local_app_data() / "Quorvant").string()};
  full.insert(full.end(), argv.begin(), argv.end());
  auto line = core::build_command_line(full);
  // Arguments that cannot form a command line come back as the error before any process starts.
  if (!line) return std::unexpected(line.error());
  platform::ChildCommand command{FULL_DATA_DIR, *line, {}};
  command.options.working_dir = temp_.path().string();
  return platform::run_captured(command);
}

std::vector<nlohmann::json> CliCatalogTest::journal() const {
  std::vector<nlohmann::json> entries;
  std::string text = read_text(local_app_data() / "Quorvant" / "journal.jsonl");
  for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    entries.push_back(nlohmann::json::parse(text.substr(start, end - start)));
  return entries;
}

nlohmann::json CliCatalogTest::document(const std::vector<std::string>& args, int code) {
  ChildRun result = run(args);
  EXPECT_EQ(result.code, code) << ::testing::PrintToString(args) << "\n" << result.out << result.err;
  // Parsing without exceptions gives a discarded value for bad text, so the check below can show
  // the output instead of a parse error ending the test.
  nlohmann::json doc = nlohmann::json::parse(result.out, nullptr, false);
  EXPECT_FALSE(doc.is_discarded()) << result.out;
  // nlohmann::json keeps its members sorted, so printing the parsed document again yields the
  // canonical text to compare with.
  EXPECT_EQ(result.out, doc.dump(2) + "\n") << "not in the canonical form";
  return doc;
}

}  // namespace quorvant::testing
