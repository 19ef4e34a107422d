/*
 * Fills the simulated machine for the program tests and reads back what its tools were asked to
 * do. Registry helpers write keys directly, while packages, Start-menu apps and uninstaller
 * behaviour go into JSON files in the machine's folder. ProgramsTest starts from emptied program
 * sources; LeftoverSafetyTest keeps the default machine and works through registered commands. In
 * both, the base SetUp has to run first, because the later steps build on the machine it prepares.
 */
#include "programs_fixture.h"

#include <sstream>

#include "platform/winsim/pe_writer.h"
#include "platform/fs.h"
#include "platform/machine.h"
#include "programs/commands.h"
#include "programs/program_list.h"
#include "shell/command.h"

namespace quorvant::programs {

void ProgramsTest::SetUp() {
  MachineTest::SetUp();
  using platform::RegRoot;
  using platform::RegView;
  for (auto [root, view] : {std::pair{RegRoot::local_machine, RegView::bits64},
                            std::pair{RegRoot::local_machine, RegView::bits32},
                            std::pair{RegRoot::current_user, RegView::bits64}}) {
    (void)platform::reg_delete_tree(root, UNINSTALL_PATH, view);
    ASSERT_TRUE(platform::reg_create(root, UNINSTALL_PATH, view));
  }
  set_packages(Json::array());
  set_start_apps(Json::array());
}

platform::RegKey ProgramsTest::entry(platform::RegRoot root, platform::RegView view, const std::string& subkey) {
  auto key = platform::reg_create(root, std::string(UNINSTALL_PATH) + "\\" + subkey, view);
  // A gtest ASSERT works only in a function returning void, so a key that cannot be created ends
  // the run here.
  if (!key) std::abort();
  return *key;
}

void ProgramsTest::set_packages(const Json& packages) {
  write_text(machine() / "system" / "appx.json", core::to_pretty(packages));
}

void ProgramsTest::set_start_apps(const Json& apps) {
  write_text(machine() / "system" / "startapps.json", core::to_pretty(apps));
}

void ProgramsTest::add_uninstaller(const std::string& windows_path, const Json& behaviour) {
  add_file(windows_path, pe::make_executable(pe::VersionResource{{{"WinsimRole", "uninstaller"}}}));
  uninstallers_[windows_path] = behaviour;
  // The file is rewritten from all behaviours collected so far, so adding a second uninstaller
  // keeps the first; the same path again replaces its behaviour.
  write_text(machine() / "uninstallers.json", core::to_pretty(uninstallers_));
}

void ProgramsTest::add_file(const std::string& windows_path, const std::string& bytes) {
  write_text(platform::host_path(windows_path), bytes);
}

std::vector<std::string> ProgramsTest::calls_of(const std::string& tool) {
  std::vector<std::string> out;
  std::istringstream lines(platform::read_call_log());
  for (std::string line; std::getline(lines, line);) {
    // The log holds one JSON object per line.
    Json call = Json::parse(line);
    if (call["tool"] == tool) out.push_back(call["commandLine"].get<std::string>());
  }
  return out;
}

void LeftoverSafetyTest::SetUp() {
  MachineTest::SetUp();
  // Without this the dispatcher would not know the commands that call() invokes.
  register_programs_commands();
}

Json LeftoverSafetyTest::call(const std::string& command, const Json& args) {
  auto reply = shell::invoke_command(command, args);
  // The error text is read only when the check fails, which matters because a successful reply has
  // no error to read. The failure does not stop the test; the caller then gets JSON null.
  EXPECT_TRUE(reply) << command << ": " << reply.error();
  return reply.value_or(Json());
}

Json LeftoverSafetyTest::installed(const std::string& name) {
  for (const Json& p : call("list_programs", Json::object()))
    if (p["name"] == name) return p;
  ADD_FAILURE() << name << " is not listed";
  return Json::object();
}

Json LeftoverSafetyTest::crafted(const std::string& location, const std::string& icon, const std::string& name) {
  Program p;
  p.id = "HKLM|256|Zq";
  p.name = name;
  p.install_location = location;
  p.icon = icon;
  p.uninstall = "\"C:\\Program Files\\Zq\\unins.exe\"";
  p.key = "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Zq";
  return program_json(p);
}

Json LeftoverSafetyTest::leftover(const std::string& kind, const std::string& path) {
  return {{"kind", kind}, {"path", path}, {"what", kind + " " + path}, {"checked", true}};
}

size_t LeftoverSafetyTest::removal_calls() {
  // Starts are counted whatever their arguments, so a test should compare the count before and
  // after a step.
  return testing::tool_calls("sc.exe").size() + testing::tool_calls("reg.exe").size() +
         testing::tool_calls("schtasks.exe").size();
}

Json LeftoverSafetyTest::scan_and_clean(const Json& program, const Json& exes) {
  Json found = call("scan_leftovers", {{"program", program}, {"exes", exes}});
  // The items go back exactly as the scan gave them, and an empty scan starts no clean at all.
  if (!found.empty()) (void)call("clean_leftovers", {{"program", program}, {"items", found}});
  return found;
}

void set_reg_value(platform::RegRoot root, const std::string& key, const std::string& name, const platform::RegValue& value) {
  auto k = platform::reg_create(root, key);
  // A failed ASSERT leaves only this function; the calling test is marked as failed but runs on.
  ASSERT_TRUE(k);
  ASSERT_TRUE(k->set_value(name, value));
}

void add_service(const std::string& name, const std::string& image, std::uint32_t start) {
  const std::string key = "SYSTEM\\CurrentControlSet\\Services\\" + name;
  set_reg_value(platform::RegRoot::local_machine, key, "ImagePath", platform::reg_expand_sz(image));
  set_reg_value(platform::RegRoot::local_machine, key, "Start", platform::reg_dword(start));
  set_reg_value(platform::RegRoot::local_machine, key, "Type", platform::reg_dword(0x10));
}

std::vector<std::string> paths_of(const Json& items, const std::string& kind) {
  std::vector<std::string> out;
  for (const Json& item : items)
    if (item["kind"] == kind) out.push_back(item["path"]);
  return out;
}

Program record_for(const std::string& key, const std::string& uninstall) {
  Program p;
  p.id = "test";
  p.name = "Test";
  p.uninstall = uninstall;
  p.key = key;
  return p;
}

}  // namespace quorvant::programs
