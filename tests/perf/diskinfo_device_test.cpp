// The device reads through the stand-in's physical disks: its storage stack checks every request
// as Windows receives it, and its disk document counts the handles left open.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "core/bytes.h"
#include "disk_fixture.h"
#include "perf/diskinfo.h"
#include "platform/device_io.h"
#include "platform/winsim/physical_disks.h"
#include "support/test_machine.h"

namespace quorvant::perf {
namespace {

using testing::AtaFields;
using testing::disk_entry;

// The halves not named here keep their defaults, so 4000 units written are expected back as
// U128{4000, 0}.
const testing::NvmeFields DEVICE_NVME = {.warning = 0, .kelvin = 318, .spare = 100, .spare_threshold = 10, .used = 3,
                                  .read_low = 2000, .written_low = 4000, .cycles = 12, .hours = 345,
                                  .unsafe = 6, .media = 0};
const std::vector<AtaFields> DEVICE_ATA = {{5, 100, 100, 8}, {9, 97, 97, 12345}, {194, 64, 50, 36}};

// Tests pick disks by number. Disks 0, 1 and 7 give usable answers, 7 with an empty table; 2 and 3
// place the page at a wrong offset; 4 fails on open, 5 and 6 on the control call. Renumbering an
// entry changes what the tests below exercise.
class DiskDeviceTest : public testing::MachineTest {
 protected:
  void SetUp() override {
    // The base set-up comes first because it makes the machine, which has a disk document of its
    // own; the list written here takes its place.
    MachineTest::SetUp();
    testing::write_disks(machine(), {
        disk_entry(0, "NVMe", {{"nvme", core::to_hex(testing::nvme_page(DEVICE_NVME))}}),
        disk_entry(1, "SATA", {{"ata", core::to_hex(testing::smart_block(DEVICE_ATA))}}),
        disk_entry(2, "NVMe", {{"nvme", core::to_hex(testing::nvme_page(DEVICE_NVME))}, {"offset", 41}}),
        disk_entry(3, "NVMe", {{"nvme", core::to_hex(testing::nvme_page(DEVICE_NVME))}, {"offset", 0xFFFFFFF8u}}),
        [] { Json d = disk_entry(4, "NVMe", {{"nvme", core::to_hex(testing::nvme_page(DEVICE_NVME))}}); d["fault"] = "open"; return d; }(),
        [] { Json d = disk_entry(5, "SATA", {{"ata", core::to_hex(testing::smart_block(DEVICE_ATA))}}); d["fault"] = "control"; return d; }(),
        [] { Json d = disk_entry(6, "NVMe", {{"nvme", core::to_hex(testing::nvme_page(DEVICE_NVME))}}); d["fault"] = "control"; return d; }(),
        disk_entry(7, "SATA", {{"ata", core::to_hex(core::Bytes(512, 0))}}),
    });
  }
};

TEST_F(DiskDeviceTest, FixtureAnswersDecodeAndEveryHandleIsClosed) {
  auto log = read_nvme_health_log(0);
  ASSERT_TRUE(log);
  EXPECT_EQ(log->composite_temperature, 318);
  EXPECT_EQ(log->power_on_hours, 345u);
  EXPECT_EQ(log->data_units_written, (U128{4000, 0}));

  auto entries = read_ata_smart_attributes(1);
  ASSERT_TRUE(entries);
  std::vector<AtaSmartEntry> expected = {{5, 100, 100, 8}, {9, 97, 97, 12345}, {194, 64, 50, 36}};
  EXPECT_EQ(*entries, expected);

  auto empty = read_ata_smart_attributes(7);  // a block whose ids are all 0
  // An empty table is still a successful read: the result holds a value, and that value is an
  // empty list.
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(platform::open_handle_count(), 0);
}

// A failed read returns no value whatever the cause, so the row's text is what tells the cases
// apart. For disk 3, 8 + 0xFFFFFFF8 is 2^32, which would wrap to 0 in 32 bits and look like a
// valid position. Disk 9 is not in the document.
TEST_F(DiskDeviceTest, EachFaultGivesNothingAndLeavesNoHandleOpen) {
  struct Case {
    const char* what;
    bool nvme;
    std::uint32_t number;
  };
  for (const Case& c : {Case{"offset 41", true, 2}, Case{"offset near 2^32", true, 3}, Case{"open fails", true, 4},
                        Case{"control fails (ATA)", false, 5}, Case{"control fails (NVMe)", true, 6},
                        Case{"no such disk", true, 9}, Case{"no such disk (ATA)", false, 9},
                        Case{"ATA read of an NVMe disk", false, 0}, Case{"NVMe read of a SATA disk", true, 1}}) {
    SCOPED_TRACE(c.what);
    if (c.nvme) {
      EXPECT_FALSE(read_nvme_health_log(c.number));
    } else {
      EXPECT_FALSE(read_ata_smart_attributes(c.number));
    }
    // Counting inside the loop ties a leaked handle to the case that left it.
    EXPECT_EQ(platform::open_handle_count(), 0);
  }
}

TEST_F(DiskDeviceTest, TheStorageStackRefusesWhatWindowsWouldRefuse) {
  // The handle is moved out to the caller and closes when the caller's variable goes out of scope;
  // the counts below rely on that.
  auto open = [](std::uint32_t number, std::uint32_t access) {
    auto h = open_physical_drive(number, access);
    EXPECT_TRUE(h);
    return std::move(*h);
  };
  {
    // SMART over a handle without read and write access: access denied, as on Windows.
    for (std::uint32_t access : {0u, platform::GENERIC_READ, platform::GENERIC_WRITE}) {
      SCOPED_TRACE(access);
      // Opening succeeds with any of these access values; it is the control call that is refused.
      auto h = open(1, access);
      core::Bytes buffer = smart_read_data_request(1);
      auto done = platform::device_io_control(h, platform::SMART_RCV_DRIVE_DATA, buffer, buffer);
      ASSERT_FALSE(done);
      // 13 is EACCES, the Linux number for permission denied.
      EXPECT_NE(done.error().find("(os error 13)"), std::string::npos) << done.error();
    }
    EXPECT_EQ(platform::open_handle_count(), 0);

    auto h = open(1, platform::GENERIC_READ | platform::GENERIC_WRITE);
    EXPECT_EQ(platform::open_handle_count(), 1);
    // Registers of another disk number, a changed register, a short buffer: refused.
    core::Bytes other = smart_read_data_request(0);
    // A request for disk 0 carries drive-head 0xA0 and drive number 0, where disk 1 needs 0xB0 and
    // 1.
    EXPECT_FALSE(platform::device_io_control(h, platform::SMART_RCV_DRIVE_DATA, other, other));
    core::Bytes changed = smart_read_data_request(1);
    // Byte 4 is 0xD0 in a proper request, so this differs in a single register.
    changed[4] = 0xD1;
    EXPECT_FALSE(platform::device_io_control(h, platform::SMART_RCV_DRIVE_DATA, changed, changed));
    core::Bytes shorter(527, 0);
    EXPECT_FALSE(platform::device_io_control(h, platform::SMART_RCV_DRIVE_DATA, shorter, shorter));
    core::Bytes good = smart_read_data_request(1);
    // The handle that saw three refusals now succeeds, so those came from the requests. The 528
    // bytes are a 16-byte header and the 512-byte SMART block.
    auto done = platform::device_io_control(h, platform::SMART_RCV_DRIVE_DATA, good, good);
    ASSERT_TRUE(done);
    EXPECT_EQ(*done, 528u);
  }
  {
    // Access 0 is enough for the storage query, unlike the SMART read above.
    auto h = open(0, 0);
    core::Bytes query = nvme_health_query();
    query[16] = 1;  // another log page
    EXPECT_FALSE(platform::device_io_control(h, platform::IOCTL_STORAGE_QUERY_PROPERTY, query, query));
    core::Bytes good = nvme_health_query();
    EXPECT_FALSE(platform::device_io_control(h, 0x2D1401, good, good));  // another control code
    // This reuses the buffer of the refused call, so it also needs that call to have left the
    // query unchanged.
    EXPECT_TRUE(platform::device_io_control(h, platform::IOCTL_STORAGE_QUERY_PROPERTY, good, good));
  }
  EXPECT_EQ(platform::open_handle_count(), 0);
}

// A path needs the device prefix, the name in either case, and a plain decimal number that fits:
// 99999999999 is above the 32-bit maximum of 4294967295. Trailing text and a sign are refused too.
TEST_F(DiskDeviceTest, OnlyPhysicalDrivePathsOpen) {
  for (const char* path : {"\\\\.\\PhysicalDrive", "\\\\.\\PhysicalDrive0x", "\\\\.\\PhysicalDrive-1",
                           "\\\\.\\C:", "PhysicalDrive0", "\\\\.\\PhysicalDrive99999999999"}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(platform::create_device(path, 0, 3, platform::OPEN_EXISTING, 0));
  }
  // The returned handle is a temporary and closes within this statement, which is why the count at
  // the end is 0.
  EXPECT_TRUE(platform::create_device("\\\\.\\physicaldrive1", 0, 3, platform::OPEN_EXISTING, 0));
  EXPECT_FALSE(platform::create_device("\\\\.\\PhysicalDrive1", 0, 3, /*CREATE_ALWAYS*/ 2, 0));
  EXPECT_EQ(platform::open_handle_count(), 0);
}

TEST_F(DiskDeviceTest, ReadsOfOneDiskMayOverlap) {
  std::vector<std::jthread> readers;
  std::atomic<int> good{0};
  for (int i = 0; i < 8; ++i)
    readers.emplace_back([&good, i] {
      // Odd threads read the SATA disk and even ones the NVMe disk, so four reads overlap on each.
      // The counter is atomic because the threads raise it together.
      if (i % 2 ? read_ata_smart_attributes(1).has_value() : read_nvme_health_log(0).has_value()) ++good;
    });
  // Clearing the vector joins the threads; without it the checks below could run before the reads
  // finish.
  readers.clear();
  EXPECT_EQ(good, 8);
  EXPECT_EQ(platform::open_handle_count(), 0);
}

}  // namespace
}  // namespace quorvant::perf
