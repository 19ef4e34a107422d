#include "programs_fixture.h"

#include <sstream>

#include "platform/winsim/pe_writer.h"
#include "platform/fs.h"
#include "platform/machine.h"
#include "programs/program_list.h"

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
  write_text(machine() / "uninstallers.json", core::to_pretty(uninstallers_));
}

void ProgramsTest::add_file(const std::string& windows_path, const std::string& bytes) {
  write_text(platform::host_path(windows_path), bytes);
}

std::vector<std::string> ProgramsTest::calls_of(const std::string& tool) {
  std::vector<std::string> out;
  std::istringstream lines(platform::read_call_log());
  for (std::string line; std::getline(lines, line);) {
    Json call = Json::parse(line);
    if (call["tool"] == tool) out.push_back(call["commandLine"].get<std::string>());
  }
  return out;
}

void set_reg_value(platform::RegRoot root, const std::string& key, const std::string& name, const platform::RegValue& value) {
  auto k = platform::reg_create(root, key);
  ASSERT_TRUE(k);
  ASSERT_TRUE(k->set_value(name, value));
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
