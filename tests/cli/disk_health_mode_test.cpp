// --disk-health through the built program: the report as a document with sorted keys, the error
// document of a broken storage answer, and [] without disks; and what such a start loads and
// leaves.
#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include "core/json.h"
#include "disk_fixture.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/winsim/physical_disks.h"
#include "quorvant_child.h"
#include "support/test_machine.h"

namespace quorvant::testing {
namespace {

namespace fs = std::filesystem;

class DiskHealthModeTest : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    write_disks(machine(), report_disks());
  }
};

TEST_F(DiskHealthModeTest, TheReportWithSortedKeysOnStandardOutputAndInTheOutFile) {
  ChildRun run = run_quorvant({"--disk-health"}, temp_.path());
  ASSERT_EQ(run.code, 0) << run.err;
  auto doc = core::parse_json_strict(run.out, "document");
  ASSERT_TRUE(doc) << run.out;
  ASSERT_EQ(doc->size(), 4u);
  EXPECT_EQ(run.out, printed(nlohmann::json(*doc).dump(2)));  // sorted keys, two-space indent
  EXPECT_EQ((*doc)[0].begin().key(), "attrs");
  EXPECT_EQ((*doc)[0]["verdict"], "bad");
  EXPECT_EQ((*doc)[1]["reasons"], Json::array({"переназначенные сектора: 8", "нестабильные сектора: 2"}));
  EXPECT_EQ((*doc)[1]["attrs"][0].begin().key(), "current");
  EXPECT_NE(run.out.find("\"temp\": 45.0"), std::string::npos);

  fs::path out = temp_.path() / "disks.json";
  ChildRun to_file = run_quorvant({"--disk-health", "--out", out.string()}, temp_.path());
  ASSERT_EQ(to_file.code, 0) << to_file.err;
  EXPECT_EQ(to_file.out, "");
  EXPECT_EQ(read_text(out), run.out.substr(0, run.out.size() - 1));
}

// A mode that reaches no network and reads no archive loads neither the DHT module with libtorrent
// nor libzip; the loader's own record of the files it opened says so, for the program and the
// stand-in it starts.
TEST_F(DiskHealthModeTest, AStartWithoutNetworkOrArchivesLoadsNoneOfTheirLibraries) {
  platform::ChildCommand command = quorvant_command({"--disk-health"}, temp_.path());
  command.options.env.emplace_back("LD_DEBUG", "files");
  auto run = platform::run_captured(command);
  ASSERT_TRUE(run) << run.error();
  ASSERT_EQ(run->exit_code, 0) << run->err;
  ASSERT_NE(run->err.find("file=libc.so.6"), std::string::npos) << "no record of the loader: " << run->err;
  for (const char* library : {"quorvant-dht.so", "libtorrent-rasterbar", "libzip.so"})
    EXPECT_EQ(run->err.find(library), std::string::npos) << library << " was loaded";
}

// TLS starts with the first QUIC credentials, not with every start: GnuTLS, asked to log, says
// nothing in a start that makes none.
TEST_F(DiskHealthModeTest, AStartWithoutNetworkLeavesTlsUnstarted) {
  platform::ChildCommand command = quorvant_command({"--disk-health"}, temp_.path());
  command.options.env.emplace_back("GNUTLS_DEBUG_LEVEL", "2");
  auto run = platform::run_captured(command);
  ASSERT_TRUE(run) << run.error();
  ASSERT_EQ(run->exit_code, 0) << run->err;
  EXPECT_EQ(run->err.find("gnutls["), std::string::npos) << run->err;
}

// Reading the disks opens and closes their handles without rewriting the disk document.
TEST_F(DiskHealthModeTest, AReportLeavesTheDiskDocumentAsItWas) {
  const fs::path document = machine() / "disks.json";
  const auto written = fs::last_write_time(document) - std::chrono::hours(1);
  fs::last_write_time(document, written);
  const std::string before = read_text(document);
  ChildRun run = run_quorvant({"--disk-health"}, temp_.path());
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_TRUE(read_text(document) == before) << "the disk document was rewritten";
  EXPECT_EQ(fs::last_write_time(document), written);
  EXPECT_EQ(platform::open_handle_count(), 0);
}

TEST_F(DiskHealthModeTest, ABrokenStorageAnswerIsTheErrorDocument) {
  set_machine_setting("diskQueryFault", "text");
  ChildRun run = run_quorvant({"--disk-health"}, temp_.path());
  EXPECT_EQ(run.code, 2);
  auto doc = core::parse_json_strict(run.out, "document");
  ASSERT_TRUE(doc) << run.out;
  ASSERT_TRUE((*doc)["error"].is_string());
  EXPECT_TRUE((*doc)["error"].get<std::string>().ends_with(": Get-PhysicalDisk : Отказано в доступе."))
      << run.out;
}

TEST_F(DiskHealthModeTest, NoDisksIsAnEmptyArray) {
  write_disks(machine(), Json::array());
  ChildRun run = run_quorvant({"--disk-health"}, temp_.path());
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.out, "[]\n");
}

}  // namespace
}  // namespace quorvant::testing
