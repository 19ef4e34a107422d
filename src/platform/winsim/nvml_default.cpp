/*
 * Supplies the graphics card state that a new machine root starts with, parsed from JSON text so
 * that it reads just like the nvml.json made from it.
 */
#include "platform/winsim/nvml_default.h"

#include "core/json.h"

namespace quorvant::platform {

Json default_nvml_state() {
  // Parsed on each call, and malformed text would throw here. vramTotal is 12 * 1024^3, which does
  // not fit in 32 bits.
  return Json::parse(R"({
  "devices": [
    {
      "name": "NVIDIA GeForce RTX 3060",
      "uuid": "GPU-5f0c3a2e-8b1d-4c6e-9a7f-2d4b6e8f0a13",
      "temp": 52, "coreMhz": 1320, "memMhz": 7501, "coreMaxMhz": 2100, "memMaxMhz": 7501,
      "load": 12, "memLoad": 8, "vramTotal": 12884901888, "vramUsed": 1288490188,
      "powerMw": 38000, "powerLimitMw": 170000, "powerDefaultMw": 170000, "powerMinMw": 100000, "powerMaxMw": 182000,
      "coreOffset": 0, "coreOffsetRange": [-1000, 1000], "memOffset": 0, "memOffsetRange": [-2000, 3000],
      "thresholds": {"4": 65, "5": 83, "6": 91},
      "fans": [36, 36], "fanRange": [30, 100]
    }
  ]
})");
}

}  // namespace quorvant::platform
