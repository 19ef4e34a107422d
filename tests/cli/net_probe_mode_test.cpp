// --net-probe as a script runs it: the probe's document from the data directory's settings,
// exit code 0, and 3 with nothing printed when --out cannot be written.
#include <gtest/gtest.h>

#include "core/command_line.h"
#include "core/json.h"
#include "quorvant_child.h"
#include "support/test_machine.h"

namespace quorvant::cli {
namespace {

// The program inside the lo-only frame of the network tests, so that the probe reaches nothing
// beyond loopback.
testing::ChildRun run_in_frame(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                               std::vector<std::pair<std::string, std::string>> env = {}) {
  std::vector<std::string> argv = {NET_FRAME_SCRIPT, NET_FRAME_HOSTS, QUORVANT_EXE};
  argv.insert(argv.end(), args.begin(), args.end());
  platform::ChildCommand command{NET_FRAME_SCRIPT, core::build_command_line(argv).value_or(""), {}};
  command.options.working_dir = cwd.string();
  command.options.env = std::move(env);
  auto run = platform::run_captured(command);
  if (!run) return {-1, {}, run.error()};
  return {run->exit_code, run->out, run->err};
}

struct NetProbeModeTest : testing::MachineTest {
  void SetUp() override {
    MachineTest::SetUp();
    // Every check ends on loopback at once: no STUN server, no gateway, no DHT node.
    write_text(local_app_data() / "Quorvant" / "net_settings.json",
               R"({"stunServers": ["127.0.0.1:9"], "resolverV4": "127.0.0.1:53", "resolverV6": "[::1]:53",)"
               R"( "igdRootUrl": "http://127.0.0.1:9/rootDesc.xml", "dhtBootstrap": ["127.0.0.1:9"], "dhtTestNetwork": true})");
  }
};

TEST_F(NetProbeModeTest, PrintsTheProbeDocumentWithSortedKeys) {
  auto run = run_in_frame({"--net-probe"}, temp_.path());
  ASSERT_EQ(run.code, 0) << run.err;
  auto document = core::parse_json_strict(run.out, "stdout");
  ASSERT_TRUE(document) << document.error();
  EXPECT_EQ(core::to_compact(*document), *core::to_compact_sorted(*document));
  EXPECT_EQ(run.out, testing::printed(core::to_pretty(*document)));
  EXPECT_EQ((*document)["ipv4"]["nat"], "udp_blocked");
  EXPECT_EQ((*document)["ipv4"]["stun"][0]["error"], "нет ответа");
  EXPECT_EQ((*document)["upnp"], (Json{{"found", false}}));
  EXPECT_EQ((*document)["verdict"]["reach"], "blocked");
  EXPECT_EQ((*document)["dht"]["error"], "нет связи с DHT");
}

// The DHT node lives in a module of its own, loaded with the first node: the probe makes one.
TEST_F(NetProbeModeTest, TheDhtModuleIsLoadedWhenTheProbeMakesItsNode) {
  auto run = run_in_frame({"--net-probe"}, temp_.path(), {{"LD_DEBUG", "files"}});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.err.find("quorvant-dht.so"), std::string::npos) << run.err;
  auto document = core::parse_json_strict(run.out, "stdout");
  ASSERT_TRUE(document) << document.error();
  EXPECT_EQ((*document)["dht"]["error"], "нет связи с DHT");
}

TEST_F(NetProbeModeTest, AnUnwritableOutFileGivesThreeAndPrintsNothing) {
  auto run = run_in_frame({"--net-probe", "--out", (temp_.path() / "missing" / "probe.json").string()}, temp_.path());
  EXPECT_EQ(run.code, 3);
  EXPECT_EQ(run.out, "");
}

}  // namespace
}  // namespace quorvant::cli
