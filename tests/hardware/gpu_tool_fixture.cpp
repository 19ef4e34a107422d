/*
 * Gives GPU tool tests their scenario file and start log, and ends a test's run and clears the
 * search flags before the base class takes the machine down.
 */
#include "gpu_tool_fixture.h"

#include "core/path_text.h"
#include "hardware/oc_state.h"
#include "platform/fs.h"
#include "shell/background.h"
#include "shell/data_dir.h"

namespace quorvant::hardware::fixture {

void GpuToolTest::TearDown() {
  // A run's tool is ended with the test's machine, and the search's flags start clear again.
  soft_oc_cancel = true;
  // Runs between raising and clearing the cancel flag, so a search still going can see it.
  shell::stop_all_background();
  soft_oc_running = false;
  soft_oc_cancel = false;
  HardwareTest::TearDown();
}

void GpuToolTest::write_tester(const Json& scenario) { write_text(machine() / "gpu-tester.json", scenario.dump(2)); }

std::vector<std::vector<std::string>> GpuToolTest::tester_starts() const {
  std::vector<std::vector<std::string>> out;
  std::string text = read_text(machine() / "gpu-tester.log");
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    // A last line without a line feed is still parsed. With npos kept, end + 1 would wrap to 0 and
    // the loop would start over.
    if (end == std::string::npos) end = text.size();
    if (end > start) out.push_back(Json::parse(text.substr(start, end - start)).get<std::vector<std::string>>());
    start = end + 1;
  }
  return out;
}

std::string GpuToolTest::bin_dir() { return core::join_path(shell::app_data_dir(), "bin"); }

}  // namespace quorvant::hardware::fixture
