#include "hardware/snapshot.h"

#include <gtest/gtest.h>

#include "core/json.h"
#include "hw_fixture.h"

namespace quorvant::hardware {
namespace {

TEST(SnapshotTest, ReadsTheWholeTreeWithDefaults) {
  Json answer = {{"ok", true}, {"hardware", fixture::HardwareTest::sample_hardware()}, {"extra", {1, 2}}};
  auto s = read_snapshot(answer.dump() + "\r\n");
  ASSERT_TRUE(s) << s.error();
  EXPECT_TRUE(s->ok);
  EXPECT_FALSE(s->dry);
  EXPECT_FALSE(s->pawnio);
  EXPECT_FALSE(s->error);
  ASSERT_EQ(s->hardware.size(), 3u);
  const Sensor& control = s->hardware[0].sensors[2];
  ASSERT_TRUE(control.control);
  EXPECT_EQ(control.control->mode, "Default");
  EXPECT_EQ(control.control->min, 20.0);
  EXPECT_FALSE(control.control->software);
  EXPECT_FALSE(s->hardware[0].sensors[0].control);
  EXPECT_EQ(s->hardware[1].sensors[0].value, 3600.0);
  EXPECT_FALSE(s->hardware[1].parent);
}

TEST(SnapshotTest, OnlyOkIsEnough) {
  auto s = read_snapshot(R"({"ok":true})");
  ASSERT_TRUE(s) << s.error();
  EXPECT_TRUE(s->hardware.empty());
  EXPECT_FALSE(s->dry);
  EXPECT_FALSE(s->pawnio);
}

TEST(SnapshotTest, RefusesBrokenAnswers) {
  struct Case {
    const char* text;
    const char* message_part;
  };
  const Case cases[] = {
      {R"({"dry":true,"hardware":[]})", "missing field `ok`"},
      {R"({"ok":"yes"})", "ok: invalid type: string \"yes\", expected a boolean"},
      {R"({"ok":true,"ok":false})", "duplicate field `ok`"},
      {R"({"ok":true} x)", "snapshot"},
      {R"({"ok":true,"hardware":[{"id":"a","name":"b","type":"c","sub":[]}]})", "hardware[0]: missing field `sensors`"},
      {R"({"ok":true,"hardware":[{"id":"a","name":"b","type":"c","sensors":[]}]})", "hardware[0]: missing field `sub`"},
      {R"({"ok":true,"hardware":[{"id":"a","name":"b","type":"c","sensors":[{"id":"s","name":"n","type":"t","value":"5"}],"sub":[]}]})",
       "hardware[0].sensors[0].value: invalid type"},
      {R"({"ok":true,"hardware":[{"id":"a","name":"b","type":"c","sensors":[{"id":"s","name":"n","type":"t","control":{"min":1}}],"sub":[]}]})",
       "hardware[0].sensors[0].control: missing field `mode`"},
      {R"({"ok":true,"hardware":[{"id":null,"name":"b","type":"c","sensors":[],"sub":[]}]})", "hardware[0].id: invalid type: null"},
      {R"({"ok":true,"error":5})", "error: invalid type"},
      {"[1,2]", "expected struct Snapshot"},
  };
  for (const auto& c : cases) {
    auto s = read_snapshot(c.text);
    ASSERT_FALSE(s) << c.text;
    EXPECT_NE(s.error().find(c.message_part), std::string::npos) << c.text << " -> " << s.error();
  }
}

TEST(SnapshotTest, NullableFieldsAcceptNull) {
  auto s = read_snapshot(
      R"({"ok":false,"error":null,"hardware":[{"id":"a","name":"b","type":"c","parent":null,)"
      R"("sensors":[{"id":"s","name":"n","type":"t","value":null,"control":null}],"sub":[]}]})");
  ASSERT_TRUE(s) << s.error();
  EXPECT_FALSE(s->ok);
  EXPECT_FALSE(s->hardware[0].sensors[0].value);
}

Snapshot tree() {
  return read_snapshot(R"({"ok":true,"hardware":[
    {"id":"/cpu","name":"CPU","type":"Cpu","sensors":[
      {"id":"c1","name":"Core #","type":"Clock","value":3600},
      {"id":"c2","name":"Core #2","type":"Clock","value":0},
      {"id":"c3","name":"core #3","type":"Clock","value":3000},
      {"id":"c4","name":"Bus Core #4","type":"Clock","value":100},
      {"id":"c5","name":"Core #5","type":"Clock","value":null},
      {"id":"t1","name":"Tctl","type":"Temperature","value":1},
      {"id":"t2","name":"Tdie","type":"Temperature","value":1.5}],
     "sub":[{"id":"/cpu/sub","name":"Sub","type":"Cpu","sensors":[
       {"id":"c6","name":"Core #6","type":"Clock","value":4100}],"sub":[]}]},
    {"id":"/cpu2","name":"Other","type":"cpu","sensors":[
      {"id":"c7","name":"Core #7","type":"Clock","value":2000},
      {"id":"t3","name":"T","type":"Temperature","value":50},
      {"id":"c1","name":"dup","type":"Clock","value":1}],"sub":[]}]})")
      .value();
}

TEST(SnapshotTest, CollectSensorsWalksDepthFirstInDocumentOrder) {
  Snapshot s = tree();
  std::vector<std::string> ids;
  for (const auto& p : all_sensors(s.hardware)) ids.push_back(p.sensor.get().id);
  EXPECT_EQ(ids, (std::vector<std::string>{"c1", "c2", "c3", "c4", "c5", "t1", "t2", "c6", "c7", "t3", "c1"}));
}

TEST(SnapshotTest, CpuLookupsCompareExactly) {
  Snapshot s = tree();
  auto pairs = all_sensors(s.hardware);
  std::vector<double> clocks;
  cpu_core_clock_sensors(pairs, clocks);
  EXPECT_EQ(clocks, (std::vector<double>{3600, 4100}));

  std::vector<std::string> temps;
  for (const auto& p : pairs)
    if (is_cpu_temperature_sensor(p)) temps.push_back(p.sensor.get().id);
  EXPECT_EQ(temps, (std::vector<std::string>{"t2"}));
}

TEST(SnapshotTest, FindSensorValueTakesTheFirstInDocumentOrder) {
  Snapshot s = tree();
  EXPECT_EQ(find_sensor_value(s.hardware, "c1"), 3600.0);
  EXPECT_EQ(find_sensor_value(s.hardware, "c6"), 4100.0);
  EXPECT_FALSE(find_sensor_value(s.hardware, "c5"));
  EXPECT_FALSE(find_sensor_value(s.hardware, "nope"));
}

}  // namespace
}  // namespace quorvant::hardware
