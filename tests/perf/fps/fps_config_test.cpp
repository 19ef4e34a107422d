/*
 * Tests how the overlay's settings are read from fps.json, cached and written back as JSON. A file
 * either gives the whole record or, at the first fault, the whole default; values are never mixed
 * from both. A record that has not yet "seen" the low01 metric gets it added in memory, and the
 * file stays as it was. Loads after the first come from a cache, so a test that changes the file
 * must forget the cache before it loads again.
 */
#include "perf/fps_config.h"

#include <gtest/gtest.h>

#include "core/json.h"
#include "core/path_text.h"
#include "fps_fixture.h"
#include "shell/data_dir.h"

namespace quorvant::perf {
namespace {

using Texts = std::vector<std::string>;

const Texts DEFAULT_METRICS{"fps", "low1", "low01", "frametime", "graph", "cpu", "cpuTemp", "gpu", "gpuTemp", "clocks", "ram", "vram"};

class FpsConfigTest : public FpsTest {
 protected:
  void write_config(const std::string& text) {
    write_text(std::filesystem::path(shell::app_data_dir()) / "fps.json", text);
  }
};

// Builds a record with the six required keys, each scalar value unlike its default. `extra` goes
// in as it is before the closing brace, so it must bring its own comma; it can also repeat a key
// to spoil the record.
std::string six_keys(const std::string& metrics, const std::string& extra = "") {
  return R"({"metrics":)" + metrics + R"(,"corner":"br","scale":1.5,"opacity":0.5,"hotkey":"F1","csv":true)" + extra + "}";
}

TEST_F(FpsConfigTest, FileCasesGiveTheRecordOrTheWholeDefault) {
  struct Case {
    const char* name;
    std::optional<std::string> file;  // nothing: no fps.json
    bool read;                        // false: the whole default
    Texts metrics;
    Texts seen;
  };
  // If "seen" lacks low01, the metric goes in right after low1, or at the end when there is no
  // low1, unless it is already listed; then "seen" gets it. So fps, low1, graph becomes fps, low1,
  // low01, graph. Once "seen" has it the metrics are left alone, and a list without low01 stays
  // so. "seen" may be missing, but null spoils the record.
  const Case cases[] = {
      {"no file", std::nullopt, false, DEFAULT_METRICS, {"low01"}},
      {"no seen: low01 after low1", six_keys(R"(["fps","low1","graph"])"), true, {"fps", "low1", "low01", "graph"}, {"low01"}},
      {"no low1: low01 at the end", six_keys(R"(["fps","graph"])"), true, {"fps", "graph", "low01"}, {"low01"}},
      {"seen has low01: metrics kept", six_keys(R"(["fps"])", R"(,"seen":["low01"])"), true, {"fps"}, {"low01"}},
      {"seen without low01 and metrics with it", six_keys(R"(["low01","fps"])", R"(,"seen":["x"])"), true,
       {"low01", "fps"}, {"x", "low01"}},
      {"extra key ignored", six_keys(R"(["fps","low01"])", R"(,"theme":{"a":1})"), true, {"fps", "low01"}, {"low01"}},
      {"array form of seven", R"([["fps"],"br",1.5,0.5,"F1",true,["low01"]])", true, {"fps"}, {"low01"}},
      {"array form of six", R"([["low1"],"br",1.5,0.5,"F1",true])", true, {"low1", "low01"}, {"low01"}},
      {"csv missing", R"({"metrics":["fps"],"corner":"br","scale":1.5,"opacity":0.5,"hotkey":"F1"})", false,
       DEFAULT_METRICS, {"low01"}},
      {"scale as text", R"({"metrics":["fps"],"corner":"br","scale":"1","opacity":0.5,"hotkey":"F1","csv":true})", false,
       DEFAULT_METRICS, {"low01"}},
      {"trailing comma", six_keys(R"(["fps"],)"), false, DEFAULT_METRICS, {"low01"}},
      {"duplicate key", six_keys(R"(["fps"])", R"(,"csv":false)"), false, DEFAULT_METRICS, {"low01"}},
      {"seen null", six_keys(R"(["fps"])", R"(,"seen":null)"), false, DEFAULT_METRICS, {"low01"}},
      {"array of eight", R"([["fps"],"br",1.5,0.5,"F1",true,[],1])", false, DEFAULT_METRICS, {"low01"}},
      {"text after the value", six_keys(R"(["fps"])") + " x", false, DEFAULT_METRICS, {"low01"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(std::filesystem::path(shell::app_data_dir()) / "fps.json");
    if (c.file) write_config(*c.file);
    // The file and the cache must both go, or the first case's record would answer for all the
    // later ones.
    forget_fps_config_cache();
    FpsConfig config = load_fps_config();
    EXPECT_EQ(config.metrics, c.metrics);
    EXPECT_EQ(config.seen, c.seen);
    // One flag decides all five values, because a single fault, such as the missing csv, must
    // bring back every default and not just its own.
    EXPECT_EQ(config.corner, c.read ? "br" : "tl");
    EXPECT_EQ(config.scale, c.read ? 1.5 : 1.0);
    EXPECT_EQ(config.opacity, c.read ? 0.5 : 0.85);
    EXPECT_EQ(config.hotkey, c.read ? "F1" : "Shift+F11");
    EXPECT_EQ(config.csv, c.read);
    if (c.file) {
      // The added low01 must not reach the disk: loading leaves the file byte for byte as the user
      // had it.
      EXPECT_EQ(read_text(std::filesystem::path(shell::app_data_dir()) / "fps.json"), *c.file);  // never written
    }
  }
}

TEST_F(FpsConfigTest, OutOfRangeValuesAreReadAsTheyAre) {
  // Types are checked but ranges are not: the integers 5 and 0 pass as floats, and an unknown
  // corner or an empty hotkey is kept.
  write_config(R"({"metrics":[],"corner":"xx","scale":5,"opacity":0,"hotkey":"","csv":false})");
  FpsConfig config = load_fps_config();
  EXPECT_EQ(config.corner, "xx");
  EXPECT_EQ(config.scale, 5.0);
  EXPECT_EQ(config.opacity, 0.0);
  EXPECT_EQ(config.metrics, Texts{"low01"});
}

TEST_F(FpsConfigTest, TheFirstLoadIsCachedUntilForgotten) {
  EXPECT_EQ(load_fps_config().hotkey, "Shift+F11");
  write_config(six_keys("[]"));
  // The file written since the first load goes unnoticed, even though that load found no file and
  // gave the default.
  EXPECT_EQ(load_fps_config().hotkey, "Shift+F11");
  FpsConfig saved;
  saved.hotkey = "Ctrl+O";
  cache_fps_config(saved);
  // A record put in the cache wins over the file, which still says F1; only forgetting the cache
  // brings the file's value back.
  EXPECT_EQ(load_fps_config().hotkey, "Ctrl+O");
  forget_fps_config_cache();
  EXPECT_EQ(load_fps_config().hotkey, "F1");
}

TEST(FpsConfigReader, ReasonsNameTheRecord) {
  struct Case {
    const char* text;
    const char* reason;
  };
  // With several fields missing, the first in the record's order is named, here corner. The same
  // names must appear for the array form, where eight elements are one too many.
  const Case cases[] = {
      {R"({"metrics":[]})", "missing field `corner`"},
      {R"([[],"tl",1,1,"F1",true,[],0])", "invalid length 8, expected struct FpsConfig with 7 elements"},
      {R"("x")", "expected struct FpsConfig"},
      {R"({"metrics":[],"metrics":[]})", "duplicate field `metrics`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto config = parse_fps_config(c.text);
    ASSERT_FALSE(config);
    // The reason is searched for inside the error, so the error may say more around it.
    EXPECT_NE(config.error().find(c.reason), std::string::npos) << config.error();
  }
}

TEST(FpsConfigJson, KeysInOrderWithIntegralFloatsAsFloats) {
  // Whole floats keep their decimal, 1.0 and not 1, and "seen" is written even at its default, so
  // a saved default record does not have low01 added again when it is read.
  EXPECT_EQ(write_fps_config(FpsConfig{}),
            R"({"metrics":["fps","low1","low01","frametime","graph","cpu","cpuTemp","gpu","gpuTemp","clocks","ram","vram"],)"
            R"("corner":"tl","scale":1.0,"opacity":0.85,"hotkey":"Shift+F11","csv":false,"seen":["low01"]})");
}

}  // namespace
}  // namespace quorvant::perf
