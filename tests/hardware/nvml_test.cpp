/*
 * Runs the NVML reading functions against a simulated driver: a test describes the cards as JSON
 * with write_nvml, reads them through the real functions, then compares the resulting state or the
 * log of calls made. The library is opened on first use and the outcome is kept, so the scenario
 * is written before the first nvml_library() call. Later rewrites of the cards still reach the
 * readings, which the offset test relies on. A reading that fails is expected as an absent value
 * in GpuState, not as a failed state.
 */
#include "hardware/nvml.h"

#include <gtest/gtest.h>
#include <thread>

#include "core/json.h"
#include "hw_fixture.h"

namespace quorvant::hardware {
namespace {

// Power is given in milliwatts and memory in bytes, as the driver would report them. The expected
// state converts both: 8589934592 bytes become 8192 MB, 1572864 bytes (1.5 MB) become 1, and
// 183250 mW becomes 183.25 W. Threshold 5 is read back as the temperature target, 4 and 6 as the
// ends of its range.
Json full_card() {
  return Json::parse(R"({
    "name": "NVIDIA GeForce RTX 4070", "temp": 64,
    "coreMhz": 2475, "memMhz": 10501, "coreMaxMhz": 3105, "memMaxMhz": 10501,
    "load": 87, "memLoad": 40, "vramTotal": 8589934592, "vramUsed": 1572864,
    "powerMw": 183250, "powerLimitMw": 200000, "powerDefaultMw": 200000, "powerMinMw": 100000, "powerMaxMw": 220000,
    "coreOffset": 50, "coreOffsetRange": [-1000, 1000], "memOffset": -100, "memOffsetRange": [-2000, 3000],
    "thresholds": {"4": 65, "5": 83, "6": 90},
    "fans": [45, 47], "fanRange": [30, 100]
  })");
}

class NvmlTest : public fixture::HardwareTest {
 protected:
  int init_calls() const {
    int n = 0;
    for (const auto& c : nvml_calls()) n += c["call"] == "nvmlInit_v2";
    return n;
  }
};

TEST_F(NvmlTest, ReadsAllTwentyFourFieldsInOrder) {
  write_nvml({{"devices", {full_card()}}});
  ASSERT_TRUE(nvml_library().ok);
  EXPECT_EQ(nvml_device_count(nvml_library()), 1u);
  Json state = gpu_state_json(nvml_gpu_state(0));
  Json expected = Json::parse(R"({
    "index": 0, "vendor": "nvidia", "name": "NVIDIA GeForce RTX 4070", "temp": 64.0,
    "coreMhz": 2475, "memMhz": 10501, "coreMaxMhz": 3105, "memMaxMhz": 10501, "load": 87,
    "vramUsedMb": 1, "vramTotalMb": 8192, "powerW": 183.25, "powerLimitW": 200.0, "powerDefaultW": 200.0,
    "powerMinW": 100.0, "powerMaxW": 220.0, "coreOffset": 50, "coreOffsetRange": [-1000, 1000],
    "memOffset": -100, "memOffsetRange": [-2000, 3000], "tempTarget": 83, "tempTargetRange": [65, 90],
    "fans": [45, 47], "fanRange": [30, 100]})");
  EXPECT_EQ(state, expected);  // ordered: the keys in field order
  // Json compares 64 and 64.0 as equal, so only the written text shows that the temperature stays
  // a float.
  EXPECT_NE(core::to_compact(state).find(R"("temp":64.0,)"), std::string::npos);
}

TEST_F(NvmlTest, WithoutTheLibraryNothingIsAsked) {
  EXPECT_FALSE(nvml_library().ok);
  EXPECT_EQ(nvml_device_count(nvml_library()), 0u);
  EXPECT_TRUE(nvml_calls().empty());
  Json state = gpu_state_json(nvml_gpu_state(0));
  EXPECT_EQ(state["name"], "");
  EXPECT_TRUE(state["temp"].is_null());
  EXPECT_EQ(state["fans"], Json::array());
}

TEST_F(NvmlTest, FailedInitialisationIsNeverRetried) {
  write_nvml({{"init", 3}, {"devices", {full_card()}}});
  EXPECT_FALSE(nvml_library().ok);
  // This scenario would let initialisation succeed, so the second refusal can only come from the
  // remembered first result.
  write_nvml({{"init", 0}, {"devices", {full_card()}}});
  EXPECT_FALSE(nvml_library().ok);
  EXPECT_EQ(nvml_device_count(nvml_library()), 0u);
  EXPECT_EQ(init_calls(), 1);
}

TEST_F(NvmlTest, ConcurrentFirstUsersShareOneInitialisation) {
  write_nvml({{"devices", {full_card()}}});
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([] { (void)nvml_library(); });
  for (auto& t : threads) t.join();
  EXPECT_TRUE(nvml_library().ok);
  EXPECT_EQ(init_calls(), 1);
}

TEST_F(NvmlTest, OffsetsFallBackToTheVfEntryPoints) {
  // For reading, a missing function and one that returns an error both lead to the fallback. The
  // setters differ: there, an error from a function that exists is final.
  const Json variants[] = {
      {{"missing", {"nvmlDeviceGetClockOffsets"}}},
      {{"errors", {{"nvmlDeviceGetClockOffsets", 3}}}},
  };
  write_nvml({{"devices", {full_card()}}});
  ASSERT_TRUE(nvml_library().ok);
  for (const Json& variant : variants) {
    Json state = variant;
    state["devices"] = {full_card()};
    write_nvml(state);
    auto core = nvml_clock_offset(0, CLOCK_GRAPHICS);
    ASSERT_TRUE(core) << variant;
    EXPECT_EQ(core->offset, 50);
    EXPECT_EQ(core->min, -1000);
    EXPECT_EQ(core->max, 1000);
    auto mem = nvml_clock_offset(0, CLOCK_MEMORY);
    ASSERT_TRUE(mem);
    EXPECT_EQ(mem->offset, -100);
    EXPECT_EQ(mem->min, -2000);
  }
  // Neither way: no offsets.
  write_nvml({{"missing", {"nvmlDeviceGetClockOffsets", "nvmlDeviceGetGpcClkMinMaxVfOffset"}}, {"devices", {full_card()}}});
  // Only the core range function was taken away here. The core offset is dropped together with its
  // range, while memory still answers through its own fallback.
  GpuState s = nvml_gpu_state(0);
  EXPECT_FALSE(s.core_offset);
  EXPECT_FALSE(s.core_offset_range);
  EXPECT_EQ(s.mem_offset, -100);
}

TEST_F(NvmlTest, EachReadingFailsOnItsOwn) {
  // The second fan's failure leaves a 0 in its place, so positions in the list still match fan
  // numbers. Without threshold 6 the range goes but the target stays. Without the minimum power
  // the maximum goes too, although the card still has it.
  Json card = full_card();
  card["fanErrors"] = {1};
  card["thresholds"].erase("6");
  card.erase("powerMinMw");
  card["name"] = std::string(96, 'A');
  write_nvml({{"missing", {"nvmlDeviceGetTemperature"}}, {"errors", {{"nvmlDeviceGetPowerUsage", 15}}}, {"devices", {card}}});
  ASSERT_TRUE(nvml_library().ok);
  GpuState s = nvml_gpu_state(0);
  EXPECT_EQ(s.fans, (std::vector<std::uint32_t>{45, 0}));
  EXPECT_EQ(s.temp_target, 83u);
  EXPECT_FALSE(s.temp_target_range);
  EXPECT_FALSE(s.power_min_w);
  EXPECT_FALSE(s.power_max_w);
  EXPECT_FALSE(s.temp);
  EXPECT_FALSE(s.power_w);
  EXPECT_EQ(s.power_limit_w, 200.0);
  EXPECT_EQ(s.name, std::string(96, 'A'));
}

TEST_F(NvmlTest, CardWhoseReadingsAllFailIsStillACard) {
  write_nvml({{"devices", {Json::object()}}});
  ASSERT_TRUE(nvml_library().ok);
  EXPECT_EQ(nvml_device_count(nvml_library()), 1u);
  Json state = gpu_state_json(nvml_gpu_state(0));
  EXPECT_EQ(state["index"], 0);
  EXPECT_EQ(state["vendor"], "nvidia");
  EXPECT_EQ(state["name"], "");
  EXPECT_EQ(state["fans"], Json::array());
  // Of the 24 fields, index, vendor, name and fans keep a value, which leaves 20 nulls.
  size_t nulls = 0;
  for (auto& [k, v] : state.items()) nulls += v.is_null();
  EXPECT_EQ(nulls, 20u);
  // A device index past the count has no handle.
  EXPECT_FALSE(nvml_device_handle(nvml_library(), 1));
}

}  // namespace
}  // namespace quorvant::hardware
