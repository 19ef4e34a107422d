/*
 * Sets up the temporary machine a test runs on and stages changes to its files. SetUp points the
 * environment into the fixture's temporary folder and only then resolves the start-up paths, so
 * the order of those calls matters. The planted files lie beside the machine root in the same
 * temporary folder, and the TempDir member removes them all at the end.
 */
#include "support/test_machine.h"

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include "core/command_line.h"
#include "core/json.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/machine.h"
#include "shell/data_dir.h"

namespace fs = std::filesystem;

namespace quorvant::testing {

TempDir::TempDir() {
  std::random_device rd;
  path_ = fs::temp_directory_path() / ("quorvant-test-" + std::to_string(rd()) + std::to_string(rd()));
  fs::create_directories(path_);
}

TempDir::~TempDir() {
  // With an error code remove_all reports failure without throwing, which a destructor must not
  // do; a folder that cannot be removed simply stays.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, const char* value) : name_(std::move(name)) {
  // The old value is copied before the variable changes, since that change may invalidate the
  // pointer from getenv. had_ keeps a variable that was set but empty apart from one that was
  // unset.
  const char* old = std::getenv(name_.c_str());
  had_ = old != nullptr;
  if (old) old_ = old;
  if (value)
    platform::set_env(name_, value);
  else
    platform::unset_env(name_);
}

ScopedEnv::~ScopedEnv() {
  if (had_)
    platform::set_env(name_, old_);
  else
    platform::unset_env(name_);
}

void MachineTest::SetUp() {
  fs::create_directories(local_app_data());
  platform::set_env("QUORVANT_MACHINE", machine().string());
  platform::set_env("LOCALAPPDATA", local_app_data().string());
  platform::unset_env("QUORVANT_ELEVATED");
  shell::resolve_start_up_paths();
}

void MachineTest::TearDown() {
  platform::unset_env("QUORVANT_MACHINE");
  platform::unset_env("LOCALAPPDATA");
}

void MachineTest::set_machine_setting(const std::string& key, const Json& value) {
  auto text = platform::read_file((machine() / "machine.json").string());
  // A missing or unparsable file counts as an empty object, so the setting is then the only one
  // written.
  Json settings = text ? core::parse_json_strict(*text, "machine.json").value_or(Json::object()) : Json::object();
  settings[key] = value;
  write_text(machine() / "machine.json", core::to_pretty(settings));
}

void MachineTest::race_at_next_start(const fs::path& file, const std::string& planted, fs::perms mode) {
  fs::path with = temp_.path() / "planted" / file.filename();
  write_text(with, planted);
  fs::permissions(with, mode);
  fs::create_directories(file.parent_path());  // the user's process may make the folder too
  write_text(machine() / "start-races.json", core::to_compact(Json::array({{{"replace", file.string()}, {"with", with.string()}}})));
}

bool MachineTest::race_took_place() const {
  // The rename takes the planted file away, so a listed race whose "with" file is gone has
  // happened. No plan, or an empty one, gives false.
  auto races = core::parse_json_strict(read_text(machine() / "start-races.json"), "start-races.json");
  return races && !races->empty() && !fs::exists((*races)[0].value("with", ""));
}

fs::path MachineTest::lead_elsewhere(const fs::path& folder, const fs::path& file, const std::string& planted, fs::perms mode) {
  fs::path mine = temp_.path() / "user" / folder.filename();
  fs::remove_all(mine);
  fs::create_directories(mine.parent_path());
  fs::copy(folder, mine, fs::copy_options::recursive);
  // The path below the folder is kept: for folder /d/a and file /d/a/b/c.bat the planted file is
  // b/c.bat inside the copy.
  fs::path planted_file = mine / file.lexically_relative(folder);
  write_text(planted_file, planted);
  fs::permissions(planted_file, mode);
  // The original may go only after the copy is complete, and it must go before the link can take
  // its path.
  fs::remove_all(folder);
  fs::create_directory_symlink(mine, folder);
  return planted_file;
}

void MachineTest::write_text(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  out << text;
  // Closing flushes the buffer, so the check below also sees errors that appear only then.
  out.close();
  // A set-up step that silently wrote nothing makes a test prove something else.
  if (!out) ADD_FAILURE() << "could not write " << file;
}

std::string MachineTest::read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::vector<std::string>> tool_calls(std::string_view tool) {
  std::vector<std::vector<std::string>> out;
  std::istringstream log(platform::read_call_log());
  for (std::string line; std::getline(log, line);) {
    // Json::parse throws on empty text, so blank lines are passed over.
    if (line.empty()) continue;
    Json call = Json::parse(line);
    if (call["tool"] != tool) continue;
    auto args = core::split_command_line(call["commandLine"].get<std::string>());
    out.emplace_back(args.begin() + 1, args.end());
  }
  return out;
}

}  // namespace quorvant::testing
