// Our device reads checked against smartctl's own decoding of the same data. Without a real disk,
// the ioctl shim gives a fixture file a disk's answers, for smartctl and for our Linux backends;
// with root and a real NVMe or SATA disk, that disk is read both ways.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "core/json.h"
#include "disk_fixture.h"
#include "perf/diskinfo.h"
#include "platform/winsim/physical_disks.h"
#include "support/test_machine.h"

namespace quorvant::perf {
namespace {

namespace fs = std::filesystem;
using testing::AtaFields;

// The values differ from one another, so a decoder that swaps two fields fails the comparison.
// `used` is 150 because the percentage may pass 100 and must not be clamped. 318 kelvin should
// come out of smartctl as 45 degrees Celsius.
const testing::NvmeFields COMPARED_NVME = {.warning = 0x04, .kelvin = 318, .spare = 97, .spare_threshold = 10, .used = 150,
                                  .read_low = 123456, .written_low = 654321, .cycles = 77, .hours = 8760,
                                  .unsafe = 5, .media = 3};
// Rows are id, current, worst, raw. The raws of 9 and 194 need more than 32 bits, so a decoder
// that cuts the raw field to four bytes fails on them.
const std::vector<AtaFields> COMPARED_ATA = {{1, 100, 99, 0},          {5, 100, 100, 8},     {9, 97, 96, 0xAB00012345ull},
                                    {12, 99, 99, 1234},       {177, 95, 95, 40},    {194, 64, 50, 0x002D0014002Aull},
                                    {197, 100, 100, 2},       {241, 99, 99, 2000000000ull}};

// Gives back what the command wrote to its standard output, or an empty string if the pipe can't
// be opened. The exit status is dropped: smartctl exits nonzero for a failing disk even when its
// JSON is complete, so callers judge the text instead.
std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  // Appends by count and not as a C string, so a short last read and zero bytes in the output are
  // both kept as they came.
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

// Makes one shell word of any text. Nothing is special inside single quotes but the quote itself,
// so that one closes the word, adds an escaped quote and opens it again: a'b becomes 'a'\''b'.
std::string shell_quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs smartctl or the disk probe as child processes under the shim. The fixture files and the
// shim's log lie in the test's own temporary directory.
class SmartctlTest : public testing::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    // The skip returns from SetUp and the test body does not run, but TearDown still does, so the
    // base SetUp has to come first.
    if (std::string(SMARTCTL).empty() || ::access(SMARTCTL, X_OK) != 0) GTEST_SKIP() << "smartctl is not installed";
  }

  // `program` with the shim preloaded and answering for `device` as a disk of `kind`.
  std::string shimmed(const fs::path& device, const std::string& kind, const std::string& program) const {
    // `kind` and `program` go into the command as they are, so a caller quotes the program and its
    // arguments itself. Link order checking is off because AddressSanitizer otherwise stops a
    // program whose preloaded library comes before its runtime. Standard error is discarded to
    // keep the JSON on standard output unmixed.
    return "env LD_PRELOAD=" + shell_quote(SMART_SHIM) + " SMART_SHIM_DEVICE=" + shell_quote(device.string()) +
           " SMART_SHIM_KIND=" + kind + " SMART_SHIM_LOG=" + shell_quote(log_file().string()) +
           " ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0 " + program + " 2>/dev/null";
  }

  // The probes of one test share this log, so requests from successive processes add up in it in
  // the order they ran.
  fs::path log_file() const { return temp_.path() / "shim.log"; }

  // The stream is a temporary that is flushed and closed at the end of its statement, so a child
  // process started afterwards finds the whole content. A second call with the same name replaces
  // the file.
  fs::path device_file(const std::string& name, const core::Bytes& content) const {
    fs::path file = temp_.path() / name;
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(content.data()),
                                                static_cast<std::streamsize>(content.size()));
    return file;
  }

  // Output that doesn't parse is recorded as a failure but doesn't end the test: the result is
  // then a null Json, which the matchers' first assertion turns away.
  Json smartctl(const fs::path& device, const std::string& kind) const {
    std::string type = kind == "nvme" ? "nvme" : "sat";
    std::string text = run(shimmed(device, kind, shell_quote(SMARTCTL) + " --json -d " + type + " -A " +
                                                     shell_quote(device.string())));
    auto json = core::parse_json_strict(text, "smartctl");
    EXPECT_TRUE(json) << text;
    return json ? *json : Json();
  }
};

// An ASSERT in this helper leaves the helper, not the calling test.
void expect_nvme_matches(const NvmeHealthLog& ours, const Json& theirs) {
  ASSERT_TRUE(theirs.is_object()) << theirs.dump();
  EXPECT_EQ(theirs["critical_warning"], ours.critical_warning);
  // smartctl reports Celsius while our log keeps the device's kelvin: 318 - 273 = 45.
  EXPECT_EQ(theirs["temperature"], ours.composite_temperature - 273);
  EXPECT_EQ(theirs["available_spare"], ours.available_spare);
  EXPECT_EQ(theirs["available_spare_threshold"], ours.available_spare_threshold);
  EXPECT_EQ(theirs["percentage_used"], ours.percentage_used);
  // The unit counters are compared by their low halves, which is enough here because the fixture's
  // 123456 and 654321 fit there.
  EXPECT_EQ(theirs["data_units_read"], ours.data_units_read.low);
  EXPECT_EQ(theirs["data_units_written"], ours.data_units_written.low);
  EXPECT_EQ(theirs["power_cycles"], ours.power_cycles);
  EXPECT_EQ(theirs["power_on_hours"], ours.power_on_hours);
  EXPECT_EQ(theirs["unsafe_shutdowns"], ours.unsafe_shutdowns);
  EXPECT_EQ(theirs["media_errors"], ours.media_errors);
}

// Rows are paired by position, so a table with the right attributes in another order fails too.
void expect_ata_matches(const std::vector<AtaSmartEntry>& ours, const Json& table) {
  ASSERT_TRUE(table.is_array());
  // Must be fatal: the loop indexes `table` by our count, and a const Json array may not be read
  // past its end.
  ASSERT_EQ(table.size(), ours.size()) << table.dump();
  for (size_t i = 0; i < ours.size(); ++i) {
    // The cast makes the trace show the id as a number and not as a character.
    SCOPED_TRACE(static_cast<int>(ours[i].id));
    EXPECT_EQ(table[i]["id"], ours[i].id);
    EXPECT_EQ(table[i]["value"], ours[i].current);
    EXPECT_EQ(table[i]["worst"], ours[i].worst);
    EXPECT_EQ(table[i]["raw"]["value"], ours[i].raw);
  }
}

TEST_F(SmartctlTest, NvmeHealthLogDecodesAsSmartctlDoes) {
  core::Bytes page = testing::nvme_page(COMPARED_NVME);
  // Our reader gets the page as hex from the machine's disk document, and smartctl gets the same
  // bytes from a file through the shim.
  testing::write_disks(machine(), Json::array({testing::disk_entry(0, "NVMe", {{"nvme", core::to_hex(page)}})}));
  auto ours = read_nvme_health_log(0);
  ASSERT_TRUE(ours);
  Json theirs = smartctl(device_file("nvme.bin", page), "nvme");
  expect_nvme_matches(*ours, theirs["nvme_smart_health_information_log"]);
}

TEST_F(SmartctlTest, AtaAttributeTableDecodesAsSmartctlDoes) {
  core::Bytes block = testing::smart_block(COMPARED_ATA);
  core::Bytes device = block;
  core::Bytes thresholds = testing::smart_thresholds(COMPARED_ATA);
  // The file for smartctl holds the thresholds right after the data block. Our side is given the
  // data block alone, since this test compares no threshold.
  device.insert(device.end(), thresholds.begin(), thresholds.end());
  testing::write_disks(machine(), Json::array({testing::disk_entry(0, "SATA", {{"ata", core::to_hex(block)}})}));
  auto ours = read_ata_smart_attributes(0);
  ASSERT_TRUE(ours);
  // Checked against the fixture as well as against smartctl, so rows that both decoders dropped
  // would still be noticed.
  ASSERT_EQ(ours->size(), COMPARED_ATA.size());
  Json theirs = smartctl(device_file("ata.bin", device), "ata");
  expect_ata_matches(*ours, theirs["ata_smart_attributes"]["table"]);
}

TEST_F(SmartctlTest, LinuxBackendsSendTheAdminCommandAndTheCdbAndKeepTheWindowsLayout) {
  core::Bytes page = testing::nvme_page(COMPARED_NVME);
  core::Bytes block = testing::smart_block(COMPARED_ATA);
  fs::path nvme = device_file("nvme0", page);
  fs::path ata = device_file("sda", block);
  // These entries name a device node instead of carrying the bytes, so the probe has to fetch them
  // through the node.
  testing::write_disks(machine(), {testing::disk_entry(0, "NVMe", {{"node", nvme.string()}}),
                                   testing::disk_entry(1, "SATA", {{"node", ata.string()}})});

  // The probe is a separate program because LD_PRELOAD takes effect when a process starts; this
  // test process could not load the shim for itself.
  auto nvme_out = core::parse_json_strict(run(shimmed(nvme, "nvme", shell_quote(DISK_BACKEND_PROBE) + " nvme 0")), "");
  ASSERT_TRUE(nvme_out);
  // The expected values come from decoding the same page directly, with no device request
  // involved.
  auto expected = decode_nvme_health_page(page);
  EXPECT_EQ((*nvme_out)["kelvin"], expected->composite_temperature);
  EXPECT_EQ((*nvme_out)["used"], expected->percentage_used);
  EXPECT_EQ((*nvme_out)["writtenLow"], expected->data_units_written.low);
  EXPECT_EQ((*nvme_out)["media"], expected->media_errors);
  EXPECT_EQ((*nvme_out)["hours"], expected->power_on_hours);

  auto ata_out = core::parse_json_strict(run(shimmed(ata, "ata", shell_quote(DISK_BACKEND_PROBE) + " ata 1")), "");
  ASSERT_TRUE(ata_out);
  // The probe prints an attribute as an array in the fixture's field order; the first row is
  // [1,100,99,0].
  Json want = Json::array();
  for (const auto& e : COMPARED_ATA) want.push_back({e.id, e.current, e.worst, e.raw});
  EXPECT_EQ(*ata_out, want);

  // The admin command and the CDB the backends sent, and no other request.
  std::string log = testing::MachineTest::read_text(log_file());
  // Compared whole, so a retry or an extra request fails, and the NVMe line comes first because
  // that probe ran first. cdw10 8323074 is 0x7F0002: log page 2 in the low byte, and above it
  // 0x7F, a count that starts from zero, so 128 four-byte words, the 512 bytes of `len`.
  EXPECT_EQ(log,
            "nvme opcode=2 nsid=4294967295 cdw10=8323074 len=512\n"
            "sg cdb=85080e00d000010000004f00c200b000\n");
  EXPECT_EQ(platform::open_handle_count(), 0);
}

TEST_F(SmartctlTest, BackendRefusalsAndErrorSenseGiveNothing) {
  // A device node of another kind: the shim refuses the NVMe ioctl on an ATA device and the
  // reverse, as the kernel does for the wrong driver.
  core::Bytes page = testing::nvme_page(COMPARED_NVME);
  fs::path node = device_file("node", page);
  testing::write_disks(machine(), {testing::disk_entry(0, "NVMe", {{"node", node.string()}}),
                                   testing::disk_entry(1, "SATA", {{"node", (temp_.path() / "missing").string()}})});
  // The exact text matters: a probe that crashed would print nothing, and the empty output would
  // not pass for a refusal.
  EXPECT_EQ(run(shimmed(node, "ata", shell_quote(DISK_BACKEND_PROBE) + " nvme 0")), "null\n");
  EXPECT_EQ(run(shimmed(node, "nvme", shell_quote(DISK_BACKEND_PROBE) + " ata 0")), "null\n");
  EXPECT_EQ(run(shimmed(node, "nvme", shell_quote(DISK_BACKEND_PROBE) + " ata 1")), "null\n");  // no such node
  // An NVMe error status, and ATA sense data that reports an error.
  EXPECT_EQ(run("SMART_SHIM_FAIL=status " + shimmed(node, "nvme", shell_quote(DISK_BACKEND_PROBE) + " nvme 0")), "null\n");
  // The assignment stands before `env`, so the shell puts it in the environment that `env` hands
  // on to the probe and its shim.
  EXPECT_EQ(run("SMART_SHIM_FAIL=status " + shimmed(node, "ata", shell_quote(DISK_BACKEND_PROBE) + " ata 0")), "null\n");
  EXPECT_EQ(platform::open_handle_count(), 0);
}

// One ATA attribute with its flags and threshold, for the verdict cases.
struct AtaCase {
  AtaFields fields;
  bool prefailure;
  std::uint8_t threshold;
};

// A device answering SMART READ DATA (first 512 bytes) and READ THRESHOLDS (next 512).
core::Bytes ata_device(const std::vector<AtaCase>& attrs, bool bad_checksum = false) {
  std::vector<AtaFields> fields;
  for (const auto& a : attrs) fields.push_back(a.fields);
  core::Bytes data = testing::smart_block(fields);
  core::Bytes thresholds = testing::smart_thresholds(fields);
  // Row i begins at byte 2 + 12 * i in both blocks, after a two-byte header, with the id first.
  // The next byte is the low flags byte in the data block but the threshold in the other: for i =
  // 1, byte 15.
  for (size_t i = 0; i < attrs.size(); ++i) {
    // The two values differ in bit 0 alone, the bit that marks a pre-failure attribute.
    data[2 + 12 * i + 1] = attrs[i].prefailure ? 0x33 : 0x32;
    thresholds[2 + 12 * i + 1] = attrs[i].threshold;
  }
  // Sets the last byte so that all 512 add up to 0 modulo 256. If the first 511 leave 0xF0, the
  // byte becomes 0x10 and the sum wraps to 0.
  auto seal = [](core::Bytes& b) {
    std::uint8_t sum = 0;
    for (size_t i = 0; i < 511; ++i) sum = static_cast<std::uint8_t>(sum + b[i]);
    b[511] = static_cast<std::uint8_t>(-sum);
  };
  // Sealing has to follow the edits to flags and thresholds, which would otherwise leave the
  // checksums stale.
  seal(data);
  seal(thresholds);
  // XOR with a nonzero value is sure to change the byte. The threshold block keeps its valid
  // checksum, so the data block alone is damaged.
  if (bad_checksum) data[511] ^= 0x55;
  data.insert(data.end(), thresholds.begin(), thresholds.end());
  return data;
}

// The whole report for one disk whose listing states no health text, so that its health is
// judged from the device as Windows judges it; beside it smartctl's overall assessment of the
// same answers. A disk is "bad" exactly where smartctl says FAILED.
TEST_F(SmartctlTest, VerdictsAgreeWithSmartctlsOverallAssessment) {
  // Current and worst values lie above the thresholds in every row, so a case fails only through
  // what it changes.
  const std::vector<AtaCase> healthy = {{{1, 100, 99, 0}, true, 51}, {{5, 100, 100, 0}, true, 10},
                                        {{9, 97, 96, 5000}, false, 0}, {{194, 64, 50, 40}, false, 0}};
  struct Case {
    const char* what;
    std::string kind;  // "nvme" or "ata"
    core::Bytes device;
    const char* status;  // SMART RETURN STATUS the shim gives; "" for none readable
    // `health` is the state expected from the Windows-style judgement and is checked through the
    // reasons; `verdict` is the report's own word. They can differ: low spare is "Healthy" and yet
    // "bad".
    const char* health, *verdict;
  };
  // Takes the list by value, so replacing a row leaves `healthy` untouched for the other cases.
  auto with = [&](std::vector<AtaCase> attrs, size_t at, AtaCase a) {
    attrs[at] = a;
    return attrs;
  };
  // For pre-failure attributes the limit itself counts as failed: current 51 at threshold 51 is
  // "bad". With current 100 and worst 40 the crossing is past, which gives "caution" while
  // smartctl still passes the disk.
  const Case cases[] = {
      {"ATA: the drive says it is failing", "ata", ata_device(with(healthy, 1, {{5, 9, 9, 3000}, true, 10})), "failing",
       "Unhealthy", "bad"},
      {"ATA: a pre-failure attribute at its threshold", "ata", ata_device(with(healthy, 0, {{1, 51, 51, 0}, true, 51})), "",
       "Unhealthy", "bad"},
      {"ATA: a threshold crossed in the past", "ata", ata_device(with(healthy, 0, {{1, 100, 40, 0}, true, 51})), "",
       "Warning", "caution"},
      {"ATA: a bad checksum", "ata", ata_device(healthy, true), "passing", "Healthy", "good"},
      {"NVMe: critical warning 1 (spare)", "nvme", testing::nvme_page({.warning = 0x01, .kelvin = 310, .spare = 5, .spare_threshold = 10}),
       "", "Healthy", "bad"},
      {"NVMe: critical warning 4 (reliability)", "nvme", testing::nvme_page({.warning = 0x04, .kelvin = 310, .spare = 100}), "",
       "Unhealthy", "bad"},
      {"NVMe: critical warning 8 (read-only)", "nvme", testing::nvme_page({.warning = 0x08, .kelvin = 310, .spare = 100}), "",
       "Unhealthy", "bad"},
      {"NVMe: a hot disk", "nvme", testing::nvme_page({.warning = 0x02, .kelvin = 358, .spare = 100}), "", "Healthy", "bad"},
      {"NVMe: counters at 2^64 - 1", "nvme",
       testing::nvme_page({.kelvin = 310, .spare = 100, .read_low = UINT64_MAX, .written_low = UINT64_MAX, .cycles = UINT64_MAX,
                           .hours = UINT64_MAX, .unsafe = UINT64_MAX, .counters_high = UINT64_MAX}),
       "", "Healthy", "good"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path device = device_file(c.kind + ".dev", c.device);
    Json disk = testing::disk_entry(0, c.kind == "nvme" ? "NVMe" : "SATA", {{"node", device.string()}});
    disk.erase("health");
    testing::write_disks(machine(), Json::array({disk}));
    // Left empty when the case has no readable status, so the verdict must then come from the
    // attributes or the health log. The trailing space separates the assignment from the command.
    std::string status = std::string(c.status).empty() ? "" : std::string("SMART_SHIM_STATUS=") + c.status + " ";
    auto report = core::parse_json_strict(run(status + shimmed(device, c.kind, shell_quote(DISK_BACKEND_PROBE) + " report 0")), "");
    ASSERT_TRUE(report && report->is_array() && report->size() == 1u) << (report ? report->dump() : "");
    std::string type = c.kind == "nvme" ? "nvme" : "sat";
    auto theirs = core::parse_json_strict(
        run(status + shimmed(device, c.kind, shell_quote(SMARTCTL) + " --json -d " + type + " -H -A " + shell_quote(device.string()))),
        "smartctl");
    ASSERT_TRUE(theirs);
    bool passed = (*theirs)["smart_status"]["passed"].get<bool>();
    const Json& ours = (*report)[0];
    EXPECT_EQ(ours["verdict"], c.verdict) << ours.dump();
    // Holds in both directions, so "caution" and "good" also require that smartctl passed the
    // disk.
    EXPECT_EQ(ours["verdict"] == "bad", !passed) << ours.dump() << "\n" << (*theirs)["smart_status"].dump();
    bool windows_reason = false;
    for (const Json& r : ours["reasons"]) windows_reason = windows_reason || r.get<std::string>().starts_with("Windows");
    // A reason that starts with "Windows" must appear exactly when the expected health is other
    // than "Healthy".
    EXPECT_EQ(windows_reason, std::string(c.health) != "Healthy") << ours["reasons"].dump();
  }
}

TEST_F(SmartctlTest, RealDiskReadsAsSmartctlReadsIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "reading a real disk needs root";
  // Without a disk document the machine's disks are the host's own.
  fs::remove(machine() / "disks.json");
  Json disks = platform::physical_disks();
  for (const Json& disk : disks) {
    std::string bus = disk["bus"];
    if (bus != "NVMe" && bus != "SATA") continue;
    std::uint32_t number = disk["number"];
    std::string node = disk["device"]["node"];
    // No shim and no -d here: smartctl opens the real node and works out the device type itself.
    auto text = run(shell_quote(SMARTCTL) + " --json -A " + shell_quote(node) + " 2>/dev/null");
    auto theirs = core::parse_json_strict(text, "smartctl");
    ASSERT_TRUE(theirs) << text;
    SCOPED_TRACE(node);
    if (bus == "NVMe") {
      auto ours = read_nvme_health_log(number);
      ASSERT_TRUE(ours);
      // Counters of a running disk move between the two reads; the fixed fields must agree.
      EXPECT_EQ((*theirs)["nvme_smart_health_information_log"]["critical_warning"], ours->critical_warning);
      EXPECT_EQ((*theirs)["nvme_smart_health_information_log"]["available_spare_threshold"],
                ours->available_spare_threshold);
    } else {
      auto ours = read_ata_smart_attributes(number);
      ASSERT_TRUE(ours);
      const Json& table = (*theirs)["ata_smart_attributes"]["table"];
      ASSERT_EQ(table.size(), ours->size());
      // Ids stay put between two reads, while values such as temperature and hours may move.
      for (size_t i = 0; i < ours->size(); ++i) EXPECT_EQ(table[i]["id"], (*ours)[i].id);
    }
    // One disk is enough; the first on a supported bus decides the test.
    return;
  }
  // Reached when the loop found no disk to compare, so the test shows as skipped and not as
  // passed.
  GTEST_SKIP() << "this machine has no NVMe or SATA disk (its disks: " << disks.size()
               << ", none on those buses)";
}

}  // namespace
}  // namespace quorvant::perf
