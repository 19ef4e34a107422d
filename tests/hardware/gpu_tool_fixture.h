// Hardware tests that run the GPU test tool stand-in: its scenario, its start log and the files
// of its folder.
#pragma once

#include <string>
#include <vector>

#include "hw_fixture.h"

namespace quorvant::hardware::fixture {

class GpuToolTest : public HardwareTest {
 protected:
  void TearDown() override;

  // Writes gpu-tester.json of the machine root.
  void write_tester(const Json& scenario);
  // The argument lists of every start of the tool, oldest first.
  std::vector<std::vector<std::string>> tester_starts() const;
  // The data directory's "bin" folder.
  static std::string bin_dir();
};

}  // namespace quorvant::hardware::fixture
