// The snapshot's readings from the machine: the companion's processor figures or the fallback
// sensors, the first NVIDIA card or none, and memory.
#include "perf/fps_snapshot.h"

#include <gtest/gtest.h>

#include "core/json.h"
#include "fps_fixture.h"
#include "hardware/companion_path.h"
#include "hardware/hwmon.h"
#include "hardware/nvml.h"
#include "hardware/sensors.h"

namespace quorvant::perf {
namespace {

namespace fs = std::filesystem;

class FpsSnapshotTest : public FpsTest {
 protected:
  void SetUp() override {
    FpsTest::SetUp();
    // The load is a difference between two samples, so one kept from an earlier test would give
    // the first snapshot a figure.
    forget_cpu_times_sample();
    hardware::forget_nvml_library();  // loaded again for this machine, whatever an earlier test's had
    // Starts at 200 busy and 800 idle ticks. The load test counts on from these numbers.
    write_text(temp_.path() / "proc" / "stat", "cpu  100 0 100 800 0 0 0 0 0 0\n");
    write_text(temp_.path() / "proc" / "meminfo", "MemTotal: 8388608 kB\nMemAvailable: 2097152 kB\n");
    set_machine_setting("procRoot", (temp_.path() / "proc").string());
    // Thousandths of a degree: 45000 is read as 45.0.
    write_text(temp_.path() / "sys" / "class/thermal/thermal_zone0/temp", "45000\n");
    set_machine_setting("sysfsRoot", (temp_.path() / "sys").string());
  }
  // The helper and the locator are not part of the fixture, so they are put back here, before the
  // base class takes its machine down.
  void TearDown() override {
    hardware::stop_hw_helper();
    hardware::set_companion_locator(hardware::default_companion_program);
    FpsTest::TearDown();
  }
};

TEST_F(FpsSnapshotTest, AFailingCompanionAndNoNvidiaCardLeaveTheFallbackReadings) {
  fs::remove(machine() / "nvml.json");
  // A program that cannot be started, so the processor temperature has to come from the thermal
  // zone and the clock stays empty.
  hardware::set_companion_locator([] { return std::expected<std::string, std::string>("/nonexistent/quorvant-hw.exe"); });
  FpsTick t = fps_snapshot();
  EXPECT_EQ(t.presentmon, "off");
  EXPECT_FALSE(t.app);
  EXPECT_EQ(t.cpu_temp, 45.0);
  EXPECT_FALSE(t.cpu_mhz);
  EXPECT_EQ(t.gpu_temp, hardware::fallback_sensors().gpu);
  EXPECT_FALSE(t.gpu_load);
  EXPECT_FALSE(t.gpu_core_mhz);
  EXPECT_FALSE(t.gpu_mem_mhz);
  EXPECT_FALSE(t.vram_used_mb);
  EXPECT_FALSE(t.vram_total_mb);
  // 8388608 kB / 1024 = 8192 MB in total. Used is total less available: (8388608 - 2097152) / 1024
  // = 6144.
  EXPECT_EQ(t.ram_total_mb, 8192u);
  EXPECT_EQ(t.ram_used_mb, 6144u);
  EXPECT_FALSE(t.cpu_load);  // the fixture's processor times do not move
  EXPECT_FALSE(t.recording);
  EXPECT_FALSE(t.overlay);
}

TEST_F(FpsSnapshotTest, TheCompanionsProcessorFiguresAndTheFirstCard) {
  write_text(machine() / "hw" / "scenario.json", R"json({"hardware": [
    {"id": "/amdcpu/0", "name": "CPU", "type": "Cpu", "sensors": [
      {"id": "c1", "name": "Core #1", "type": "Clock", "value": 3000.0},
      {"id": "c2", "name": "Core #2", "type": "Clock", "value": 4000.0},
      {"id": "t0", "name": "CPU Package", "type": "Temperature", "value": 50.0},
      {"id": "t1", "name": "Core (Tctl/Tdie)", "type": "Temperature", "value": 61.5}], "sub": []}]})json");
  FpsTick t = fps_snapshot();
  // Of the two temperatures the Tctl/Tdie one is expected, though the package sensor is listed
  // first. The clock is the mean of the cores: (3000 + 4000) / 2 = 3500.
  EXPECT_EQ(t.cpu_temp, 61.5);
  EXPECT_EQ(t.cpu_mhz, 3500.0);
  // The default machine's one NVIDIA card.
  EXPECT_TRUE(t.gpu_temp);
  EXPECT_TRUE(t.gpu_core_mhz);
  EXPECT_TRUE(t.vram_total_mb);
}

// The first snapshot only lays down the sample that the second is measured against. Busy goes from
// 200 to 500 and idle from 800 to 900, so the load is 300 / 400.
TEST_F(FpsSnapshotTest, ProcessorLoadSinceThePreviousSnapshot) {
  (void)fps_snapshot();
  // 300 more busy ticks and 100 more idle ones: 75 % busy.
  write_text(temp_.path() / "proc" / "stat", "cpu  250 0 250 900 0 0 0 0 0 0\n");
  FpsTick t = fps_snapshot();
  ASSERT_TRUE(t.cpu_load);
  EXPECT_DOUBLE_EQ(*t.cpu_load, 75.0);
}

}  // namespace
}  // namespace quorvant::perf
