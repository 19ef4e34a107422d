// Without a disk document the machine's disks are the host's own, listed from sysfs: a fixture
// tree here, and the real one of whatever machine runs the tests.
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "core/json.h"
#include "perf/disk_health.h"
#include "platform/winsim/physical_disks.h"
#include "shell/powershell.h"
#include "support/test_machine.h"

namespace quorvant::perf {
namespace {

namespace fs = std::filesystem;

class LiveListingTest : public testing::MachineTest {
 protected:
  // A fresh machine comes with a disk document; these tests are about a machine without one.
  void SetUp() override {
    MachineTest::SetUp();
    fs::remove(machine() / "disks.json");
  }
  fs::path sysfs() const { return temp_.path() / "sys"; }

  // A disk under devices/<where>/block/<name>, linked from block/<name>.
  void disk(const std::string& where, const std::string& name, const std::map<std::string, std::string>& files) {
    fs::path dir = sysfs() / "devices" / where / "block" / name;
    for (const auto& [file, text] : files) write_text(dir / file, text + "\n");
    fs::create_directories(sysfs() / "block");
    fs::create_symlink(fs::relative(dir, sysfs() / "block"), sysfs() / "block" / name);
  }

  // "MAJ:MIN" of the file system holding `folder`.
  static std::string device_of(const fs::path& folder) {
    struct stat st {};
    EXPECT_EQ(::stat(folder.c_str(), &st), 0);
    return std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
  }
};

TEST_F(LiveListingTest, FixtureTreeBecomesTheStorageQuerysDisks) {
  fs::create_directories(machine() / "drives" / "C");
  fs::create_directories(machine() / "drives" / "D");
  std::string here = device_of(machine() / "drives" / "C");
  disk("pci0000:00/0000:00:1d.0/nvme/nvme0", "nvme0n1",
       {{"device/model", "Fast NVMe 1TB  "}, {"device/serial", " S123 "}, {"device/firmware_rev", "3B2QGXA7"},
        {"size", "1953525168"}, {"queue/rotational", "0"}, {"dev", "259:0"}, {"removable", "0"}});
  disk("pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0", "sda",
       {{"device/vendor", "ATA"}, {"device/model", "Old Disk"}, {"device/rev", "CC43"}, {"size", "1953525168"},
        {"queue/rotational", "1"}, {"dev", "8:0"}, {"sda1/dev", here}});
  disk("pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0", "sdb",
       {{"device/vendor", "Kingston"}, {"device/model", "DataTraveler"}, {"size", "60437492"},
        {"removable", "1"}, {"dev", "8:16"}});
  disk("virtual", "loop0", {{"size", "100"}});
  disk("virtual", "dm-0", {{"size", "100"}});
  disk("virtual", "ram0", {{"size", "100"}});
  disk("virtual", "zram0", {{"size", "100"}});
  set_machine_setting("sysfsRoot", sysfs().string());
  set_machine_setting("drives", {{"C", {{"type", "fixed"}}}, {"D", {{"type", "fixed"}}}, {"E", {{"type", "absent"}}}});

  auto output = shell::run_powershell_script(disk_query_script());
  ASSERT_TRUE(output) << output.error();
  auto listed = parse_ps_disks(*output);
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 3u);
  const PsDisk& nvme = (*listed)[0];
  EXPECT_EQ(nvme.number, 0u);
  EXPECT_EQ(nvme.model, "Fast NVMe 1TB");
  EXPECT_EQ(nvme.serial, "S123");
  EXPECT_EQ(nvme.firmware, "3B2QGXA7");
  EXPECT_EQ(nvme.bus, "NVMe");
  EXPECT_EQ(nvme.media, "SSD");
  EXPECT_EQ(nvme.size, 1953525168.0 * 512);
  EXPECT_EQ(nvme.health, "Unknown");
  EXPECT_EQ(nvme.letters, "");
  EXPECT_FALSE(nvme.temp || nvme.temp_max || nvme.hours || nvme.wear || nvme.cycles);
  const PsDisk& sata = (*listed)[1];
  EXPECT_EQ(sata.model, "Old Disk");
  EXPECT_EQ(sata.firmware, "CC43");
  EXPECT_EQ(sata.bus, "SATA");
  EXPECT_EQ(sata.media, "HDD");
  EXPECT_EQ(sata.letters, "C: D:");  // both folders lie on the file system of sda1
  const PsDisk& usb = (*listed)[2];
  EXPECT_EQ(usb.model, "Kingston DataTraveler");
  EXPECT_EQ(usb.bus, "USB");
  EXPECT_EQ(usb.media, "Unspecified");

  // The device side is the disk's node; here no such node exists, so the reads give nothing.
  EXPECT_EQ(platform::physical_disk(1)->at("device"), (Json{{"node", "/dev/sda"}}));
  auto disks = read_disk_health();
  ASSERT_TRUE(disks) << disks.error();
  EXPECT_EQ((*disks)[0].verdict, "unknown");
  EXPECT_FALSE((*disks)[1].smart);
  EXPECT_FALSE(fs::exists(machine() / "disks.json"));  // reading writes no document
}

TEST_F(LiveListingTest, TheHostsOwnBlockDevices) {
  std::vector<std::string> expected;
  std::error_code ec;
  for (fs::directory_iterator it("/sys/block", ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!name.starts_with("loop") && !name.starts_with("ram") && !name.starts_with("zram") && !name.starts_with("dm-"))
      expected.push_back("/dev/" + name);
  }
  std::sort(expected.begin(), expected.end());
  std::vector<std::string> nodes;
  for (const Json& disk : platform::physical_disks()) nodes.push_back(disk["device"]["node"]);
  EXPECT_EQ(nodes, expected);
  auto disks = read_disk_health();  // whatever the host has, the report is made
  ASSERT_TRUE(disks) << disks.error();
  EXPECT_EQ(disks->size(), expected.size());
}

}  // namespace
}  // namespace quorvant::perf
