// The disk health report end to end: the storage query through the stand-in PowerShell, the
// device reads through its physical disks, the verdicts, and the command through the dispatcher.
#include <gtest/gtest.h>

#include "core/json.h"
#include "disk_fixture.h"
#include "perf/commands.h"
#include "perf_commands.h"
#include "perf/disk_health.h"
#include "platform/winsim/physical_disks.h"
#include "shell/command.h"
#include "support/test_machine.h"

namespace quorvant::perf {
namespace {

// Starts every test with the four disks of report_disks. A test that needs other disks writes
// disks.json again before it calls the command.
class DiskHealthCommand : public testing::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    register_perf_commands_once();
    testing::write_disks(machine(), testing::report_disks());
  }
};

TEST_F(DiskHealthCommand, IsATaskWithoutArguments) {
  const shell::Command* command = shell::find_command("disk_health");
  ASSERT_NE(command, nullptr);
  EXPECT_EQ(command->mode, shell::RunMode::task);
  EXPECT_FALSE(command->installed_only);
}

TEST_F(DiskHealthCommand, JudgesEveryDiskOfTheMachine) {
  auto reply = shell::invoke_command("disk_health", Json::object());
  ASSERT_TRUE(reply) << reply.error();
  ASSERT_EQ(reply->size(), 4u);
  const Json& nvme = (*reply)[0];
  EXPECT_EQ(nvme["model"], "Fast NVMe 1TB");  // trimmed by the query
  // The size is in decimal gigabytes to one place: 1,000,204,886,016 bytes are 1000.2.
  EXPECT_EQ(nvme["sizeGb"], 1000.2);
  EXPECT_EQ(nvme["letters"], "C:");
  EXPECT_EQ(nvme["verdict"], "bad");
  // Critical warning 04h with no media error counted: the warning counts as one.
  EXPECT_EQ(nvme["reasons"], Json::array({"диск сам сообщает о критическом состоянии: 0x04", "ошибки чтения данных с носителя: 1"}));
  EXPECT_EQ(nvme["mediaErrors"], 1);
  // 318 K less 273 is 45 degrees.
  EXPECT_EQ(nvme["temp"], 45.0);
  // The log says 3 % used, which leaves 97.
  EXPECT_EQ(nvme["life"], 97.0);
  // A data unit is 512,000 bytes, so 2,000,000 units are 1024 decimal gigabytes.
  EXPECT_EQ(nvme["readGb"], 1024.0);
  EXPECT_EQ(nvme["smart"], true);

  const Json& sata = (*reply)[1];
  EXPECT_EQ(sata["verdict"], "caution");
  // Reallocated sectors come before pending ones, and neither makes the disk worse than "caution".
  EXPECT_EQ(sata["reasons"], Json::array({"переназначенные сектора: 8", "нестабильные сектора: 2"}));
  EXPECT_EQ(sata["hours"], 5000);
  EXPECT_EQ(sata["temp"], 36.0);
  EXPECT_EQ(sata["attrs"].size(), 4u);
  EXPECT_EQ(sata["attrs"][0], (Json{{"id", 5}, {"name", "Переназначенные сектора"}, {"current", 100},
                                    {"worst", 100}, {"raw", 8}}));

  const Json& usb = (*reply)[2];
  EXPECT_EQ(usb["verdict"], "good");
  EXPECT_EQ(usb["reasons"], Json::array());
  // This disk has no device data: its figures come from the query's reliability counters, which do
  // not count as SMART. Wear of 3 gives the life of 97 below.
  EXPECT_EQ(usb["smart"], false);
  EXPECT_EQ(usb["temp"], 30.0);
  EXPECT_EQ(usb["tempMax"], 41.0);
  EXPECT_EQ(usb["hours"], 100);
  EXPECT_EQ(usb["life"], 97.0);
  EXPECT_EQ(usb["attrs"], Json::array());

  const Json& broken = (*reply)[3];  // its device read fails: only the query's figures
  EXPECT_EQ(broken["smart"], false);
  // The query's health is "Warning", which alone is enough for "caution".
  EXPECT_EQ(broken["verdict"], "caution");
  EXPECT_EQ(broken["reasons"], Json::array({"Windows предупреждает о проблемах с диском"}));
  // The fixture block does hold a reallocated count of 1; null shows that nothing of it reached
  // the record.
  EXPECT_EQ(broken["reallocated"], nullptr);
  // Every device handle must be closed again, also the one for the disk whose requests failed.
  EXPECT_EQ(platform::open_handle_count(), 0);
}

TEST_F(DiskHealthCommand, ABrokenStorageAnswerIsTheReadersReasonAndTheOutput) {
  struct Case {
    const char* fault;
    const char* reason;
  };
  // The first two cases look for the start of the query's output in the error, the others for the
  // JSON reader's reason. The command's error carries both, so a search anywhere in the text
  // covers either.
  for (const Case& c : {Case{"text", "Get-PhysicalDisk : Отказано в доступе."}, Case{"truncated", "[{\"number\":0"},
                        Case{"duplicateKey", "duplicate"}, Case{"fractionalHours", "expected u64"},
                        Case{"negativeHours", "expected u64"}, Case{"number2p32", "expected u32"},
                        Case{"trailingText", "expected end of input"}}) {
    SCOPED_TRACE(c.fault);
    // The setting is replaced on each pass, so only one fault is active at a time.
    set_machine_setting("diskQueryFault", c.fault);
    auto reply = shell::invoke_command("disk_health", Json::object());
    ASSERT_FALSE(reply);
    EXPECT_NE(reply.error().find(c.reason), std::string::npos) << reply.error();
  }
}

TEST_F(DiskHealthCommand, NoDisksIsAnEmptyList) {
  testing::write_disks(machine(), Json::array());
  auto reply = shell::invoke_command("disk_health", Json::object());
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, Json::array());
}

TEST_F(DiskHealthCommand, OneDiskIsStillAnArray) {
  // PowerShell pipelines unroll a list of one, which would turn the output into a bare object, and
  // the reader refuses anything but an array. A single disk therefore needs its own check.
  testing::write_disks(machine(), Json::array({testing::report_disks()[2]}));
  // Calls the reader directly, since the bus is easiest to check on the typed record.
  auto disks = read_disk_health();
  ASSERT_TRUE(disks) << disks.error();
  ASSERT_EQ(disks->size(), 1u);
  EXPECT_EQ((*disks)[0].bus, "USB");
}

}  // namespace
}  // namespace quorvant::perf
